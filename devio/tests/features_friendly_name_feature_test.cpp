// Feature 0x0007 on the simulator (the bytes of each function as they go on the wire, names
// read and written in 15-byte chunks) and against a scripted device (answers a device should
// not give, refused with a log line).
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/core/get_feature.h"
#include "devio/features/feature_0007_device_friendly_name.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/last_error.h"
#include "ombi/platform/clock.h"
#include "ombi/testing/files.h"
#include "ombi/testing/test_root.h"
#include "support/feature_test_device.h"
#include "support/sim_device.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::Byte;
using devio::Cached;
using devio::ErrorCode;
using devio::Feature0007DeviceFriendlyName;
using devio::IFeature0007DeviceFriendlyName;
using devio::testing::feature_test_device;
using Bytes = std::vector<Byte>;

// Tests compare this with the third byte of each wire report, so it has to follow the feature's
// place in that device description.
constexpr unsigned k_friendly_index = 4; // in named_keyboard.json

// The host's reports to one feature index of the device at `path`, from the wire log: the
// report id, the function, then every parameter byte ("11 f3: 00 44 65 ...").
std::vector<std::string> requests_to(const std::string& wire_log, const std::string& path,
                                     unsigned feature_index) {
    // Each log line is split into a direction, a second word, the device path and then the
    // report's bytes in hex. Lines that are not "W" for this path are left out, which drops the
    // device's answers. For example the bytes "11 ff 04 3a 00 44" with feature index 4 become "11
    // f3: 00 44".
    std::vector<std::string> out;
    std::istringstream lines(wire_log);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string dir, kind, where;
        fields >> dir >> kind >> where;
        if (dir != "W" || where != path)
            continue;
        std::vector<std::string> bytes;
        std::string hex;
        while (fields >> hex)
            bytes.push_back(hex);
        // The size is tested first because bytes[2] and bytes[3] are read next; a report without a
        // full head is skipped. The index is parsed as hex, so "0a" matches 10.
        if (bytes.size() < 4 || std::stoul(bytes[2], nullptr, 16) != feature_index)
            continue;
        // Of the fourth byte just the high digit is kept, which is the function. The low digit is
        // dropped, so the expected texts do not depend on it.
        std::string text = bytes[0] + " f" + bytes[3].substr(0, 1) + ":";
        for (std::size_t i = 4; i < bytes.size(); ++i)
            text += " " + bytes[i];
        out.push_back(text);
    }
    return out;
}

// Gives each byte as a space and two lower-case digits, the form in which requests_to joins the
// parameters. The loop variable is unsigned char on purpose: a plain char of 0xC3 may be negative,
// would widen to ffffffc3 and be cut to " ff" by the four-byte buffer.
std::string hex(const std::string& bytes) {
    std::string out;
    char pair[4];
    for (unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, " %02x", c);
        out += pair;
    }
    return out;
}

// A request of function 1 or 2 (short report: the index and two zero bytes).
std::string read_chunk(int function, unsigned charIndex) {
    // read_chunk(1, 15) gives "10 f1: 0f 00 00": function 1 reads the name, function 2 the default
    // name.
    char text[32];
    std::snprintf(text, sizeof text, "10 f%d: %02x 00 00", function, charIndex);
    return text;
}

// A chunk write: the index and fifteen bytes, zero-padded.
std::string write_chunk(unsigned charIndex, std::string bytes) {
    // resize fills a short chunk with zeros but would also cut a longer one without notice, so
    // callers pass at most fifteen bytes. Two bytes C3 A9 at index 15 give "11 f3: 0f c3 a9" and
    // thirteen times " 00".
    bytes.resize(15, '\0');
    char head[16];
    std::snprintf(head, sizeof head, "11 f3: %02x", charIndex);
    return head + hex(bytes);
}

// The request for the three lengths, which comes ahead of the chunks whenever a whole name is read
// or written.
const std::string k_lengths = "10 f0: 00 00 00";

// Drives the feature through a simulated keyboard and judges it by three things: the result, the
// wire log and the name held by the model. A test calls start() first, since rig is null until
// then.
struct FriendlyNameOnSimulator : ::testing::Test {
    // The wire log is named before the device is made.
    FriendlyNameOnSimulator() { root.set_env("OMBI_SIM_WIRE_LOG", wire_log); }

    std::shared_ptr<IFeature0007DeviceFriendlyName>
    start(const std::string& name, const std::string& default_name, std::uint8_t max_length) {
        // Replaces the device with one holding the given names and returns its feature. The
        // returned pointer can be null: EXPECT_TRUE reports the failure but cannot leave a
        // function that returns a value, so each caller asserts on the result again.
        ombi::sim::device_description d = devio::testing::sim_description("named_keyboard.json");
        d.friendly_name = {name, default_name, max_length};
        rig = std::make_unique<devio::testing::sim_device_rig>(clock, d, "sim:keys");
        auto feature = devio::get_feature<IFeature0007DeviceFriendlyName>(*rig->device);
        EXPECT_TRUE(feature) << devio::get_last_error().to_string();
        return feature;
    }
    // Returns what is in the log since the file was begun, not just what came after the last call.
    // The filter on the feature index keeps requests made to other features out of the comparison.
    std::vector<std::string> requests() const {
        return requests_to(ombi::testing::read_file(wire_log), "sim:keys", k_friendly_index);
    }

    // The member order matters: wire_log is built from root, and the constructor body needs both.
    // The rig is declared after the clock it was given, so it is destroyed before it.
    ombi::testing::test_root root;
    const std::string wire_log = (root.temp() / "wire.log").string();
    ombi::platform::manual_clock clock;
    std::unique_ptr<devio::testing::sim_device_rig> rig;
};

TEST_F(FriendlyNameOnSimulator, NamesAreReadInChunksOfFifteen) {
    const std::string long_name(255, 'x');
    std::vector<std::string> all_chunks = {k_lengths};
    // 255 is seventeen times 15, so the indexes run from 0 to 240 and each fits the single index
    // byte of a request.
    for (unsigned i = 0; i < 255; i += 15)
        all_chunks.push_back(read_chunk(1, i));
    // default_name selects the call, and with it function 2 in place of function 1; result is the
    // whole text expected back.
    struct row {
        const char* what;
        std::string name;
        bool default_name;
        std::string result;
        std::vector<std::string> requests;
    };
    // The number of chunk requests follows from the length answered first: 26 bytes need indexes 0
    // and 15, exactly 15 bytes need index 0 and no further empty read, and the 20-byte default
    // needs two. The literal is split after \xBC because the following "c" would otherwise be read
    // as another hex digit of the escape.
    const row rows[] = {
        {"an empty name asks only for the lengths", "", false, "", {k_lengths}},
        {"a name of 26 bytes with a two-byte character",
         "K\xC3\xBC"
         "chentisch Tastatur Nr 2",
         false,
         "K\xC3\xBC"
         "chentisch Tastatur Nr 2",
         {k_lengths, read_chunk(1, 0), read_chunk(1, 15)}},
        {"a name of exactly one chunk",
         "abcdefghijklmno",
         false,
         "abcdefghijklmno",
         {k_lengths, read_chunk(1, 0)}},
        {"a name of 255 bytes", long_name, false, long_name, all_chunks},
        {"the default name",
         "Desk",
         true,
         "Ombrisk Wave Keys K5",
         {k_lengths, read_chunk(2, 0), read_chunk(2, 15)}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        auto feature = start(r.name, "Ombrisk Wave Keys K5", 255);
        ASSERT_TRUE(feature);
        // A text that no row expects, so the empty-name row also proves that the call cleared the
        // target.
        std::string name = "untouched";
        ASSERT_TRUE(r.default_name ? feature->GetDefaultFriendlyName(&name)
                                   : feature->GetFriendlyName(&name))
            << devio::get_last_error().to_string();
        EXPECT_EQ(name, r.result);
        EXPECT_EQ(requests(), r.requests);
        // The device goes first and its log after it, so the next row compares its own requests
        // alone.
        rig.reset();
        std::filesystem::remove(wire_log);
    }
}

TEST_F(FriendlyNameOnSimulator, LengthsAndTheNullTargets) {
    auto feature = start("Desk", "Ombrisk Wave Keys K5", 32);
    ASSERT_TRUE(feature);
    // The parameters come in the order current length, longest length, default length: "Desk" is 4
    // and "Ombrisk Wave Keys K5" is 20.
    std::uint16_t name = 0, max = 0, fallback = 0;
    ASSERT_TRUE(feature->GetFriendlyNameLen(&name, &max, &fallback));
    EXPECT_EQ(name, 4);
    EXPECT_EQ(max, 32);
    EXPECT_EQ(fallback, 20);
    // Each target is optional here, and the call still succeeds and still sends its request. The
    // whole-name reads below differ: without a target they return false.
    EXPECT_TRUE(feature->GetFriendlyNameLen(nullptr, nullptr, nullptr));
    // A whole read without a target asks for the length and stops there.
    EXPECT_FALSE(feature->GetFriendlyName(nullptr));
    EXPECT_FALSE(feature->GetDefaultFriendlyName(nullptr));
    // Four requests for four calls: two of GetFriendlyNameLen and one from each whole read. A
    // chunk request would add a fifth entry and fail the comparison.
    EXPECT_EQ(requests(), std::vector<std::string>(4, k_lengths));
}

TEST_F(FriendlyNameOnSimulator, NamesAreWrittenWholeCharactersOnly) {
    const std::string letters15 = "abcdefghijklmno";
    // Twenty bytes, so the name splits into a full chunk and one of five bytes.
    const std::string twenty = "Schreibtisch-Tastatu";
    // max is the longest name the device takes and stored is what its model holds afterwards,
    // which can be shorter than the name passed in.
    struct row {
        const char* what;
        std::string name;
        std::uint8_t max;
        std::vector<std::string> requests;
        std::string stored;
    };
    // The name is cut to the room before it is split. Fifteen letters and a two-byte character
    // make 17 bytes: with room for 16 the cut falls back to 15, since half a character would be
    // invalid UTF-8, and no second chunk goes out. With room for 17 both bytes go at index 15.
    // Twelve ASCII letters with room for 10 are cut at exactly 10.
    const row rows[] = {
        {"twenty bytes in two chunks",
         twenty,
         32,
         {k_lengths, write_chunk(0, twenty.substr(0, 15)), write_chunk(15, twenty.substr(15))},
         twenty},
        {"a two-byte character that does not fit is left out",
         letters15 + "\xC3\xA9",
         16,
         {k_lengths, write_chunk(0, letters15)},
         letters15},
        {"a two-byte character that fits goes in the second chunk",
         letters15 + "\xC3\xA9",
         17,
         {k_lengths, write_chunk(0, letters15), write_chunk(15, "\xC3\xA9")},
         letters15 + "\xC3\xA9"},
        {"ASCII is cut at the room",
         "abcdefghijkl",
         10,
         {k_lengths, write_chunk(0, "abcdefghij")},
         "abcdefghij"},
        {"an empty name sends no chunk", "", 32, {k_lengths}, "Desk"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        auto feature = start("Desk", "Desk", r.max);
        ASSERT_TRUE(feature);
        // A name that had to be cut is still a success, and so is an empty one, which leaves the
        // stored "Desk" in place.
        ASSERT_TRUE(feature->SetFriendlyName(r.name)) << devio::get_last_error().to_string();
        // The requests are compared before the name is read back, because that read adds its own
        // lines to the same log.
        EXPECT_EQ(requests(), r.requests);
        // The stored name ends where the text does, so the zeros that fill the last chunk do not
        // become part of it.
        EXPECT_EQ(rig->model->friendly_name(), r.stored);
        // What was written reads back.
        std::string back;
        ASSERT_TRUE(feature->GetFriendlyName(&back));
        EXPECT_EQ(back, r.stored);
        rig.reset();
        std::filesystem::remove(wire_log);
    }
}

TEST_F(FriendlyNameOnSimulator, ResetBringsTheDefaultBack) {
    auto feature = start("Desk", "Ombrisk Wave Keys K5", 32);
    ASSERT_TRUE(feature);
    ASSERT_TRUE(feature->ResetFriendlyName());
    // The reset is a single request of function 4; it asks for no lengths and writes no chunk.
    EXPECT_EQ(requests(), std::vector<std::string>{"10 f4: 00 00 00"});
    EXPECT_EQ(rig->model->friendly_name(), "Ombrisk Wave Keys K5");
}

// Against a scripted device: what each function answers, chosen per row.
class FriendlyNameAnswers : public ::testing::Test {
protected:
    // Builds the class directly on the scripted device at feature index 4. The feature does not
    // keep the device alive, which the test of a gone device relies on.
    std::shared_ptr<Feature0007DeviceFriendlyName> make() {
        return std::make_shared<Feature0007DeviceFriendlyName>(0x0007, 4, device,
                                                               devio::ProtocolVexil20);
    }
    std::shared_ptr<feature_test_device> device = std::make_shared<feature_test_device>();
};

TEST_F(FriendlyNameAnswers, MalformedAnswersAreRefusedWithALogLine) {
    using call = std::function<bool(Feature0007DeviceFriendlyName&)>;
    // The whole answer report to a request, from its function and parameters.
    using answer = std::function<Bytes(const Bytes& request)>;
    // The payload is captured by value because the returned function is called long after this
    // lambda has ended.
    auto payload = [](Bytes p) {
        return [p](const Bytes& request) { return feature_test_device::answer_to(request, p); };
    };
    // Makes a payload of a given length whose first byte plays the echoed charIndex; the rest is
    // filler. The test for empty keeps a length of 0 from writing past the end.
    auto sized = [](std::size_t length, Byte first) {
        return [length, first](const Bytes& request) {
            Bytes p(length, 'n');
            if (!p.empty())
                p[0] = first;
            return feature_test_device::answer_to(request, p);
        };
    };
    // The rows' lambdas hold references to these two, so they must be declared before the rows and
    // outlive them.
    Bytes chunk;
    std::uint16_t len = 0;
    // One call, the answer given to it, and the three outcomes to check: the return value, the
    // last error and the log.
    struct row {
        const char* what;
        call run;
        answer reply;
        bool ok;
        ErrorCode error;
        std::string logged; // a level-0 line holds it; empty: none at level 0
    };
    // A chunk answer needs 16 payload bytes, the index and fifteen of text, so 15 and 3 are both
    // too short. A wrong echoed index is logged but does not fail the call, for reads and writes
    // alike. Reset does not look at its answer's content, so arbitrary bytes pass, while a refusal
    // by the device still fails it.
    const row rows[] = {
        {"lengths: the head alone",
         [&](auto& f) { return f.GetFriendlyNameLen(&len, nullptr, nullptr); },
         [](const Bytes& r) { return Bytes(r.begin(), r.begin() + 4); }, false,
         ErrorCode::CommandResponseTooShort, ""},
        {"lengths: the answer of another feature index",
         [&](auto& f) { return f.GetFriendlyNameLen(&len, nullptr, nullptr); },
         [](const Bytes& r) {
             Bytes a = feature_test_device::answer_to(r, Bytes(16, 0));
             // Byte 2 is the feature index. The request went to 4, so an answer from 9 does not
             // belong to it and ends as a plain Failure.
             a[2] = 9;
             return a;
         },
         false, ErrorCode::Failure, ""},
        {"chunk: fifteen payload bytes", [&](auto& f) { return f.GetFriendlyName(0, &chunk); },
         sized(15, 0), false, ErrorCode::CommandResponseTooShort,
         "GetFriendlyName(charIndex = 0), response too short"},
        {"default chunk: three payload bytes",
         [&](auto& f) { return f.GetDefaultFriendlyName(15, &chunk); }, sized(3, 15), false,
         ErrorCode::CommandResponseTooShort,
         "GetDefaultFriendlyName(charIndex = 15), response too short"},
        {"chunk: no answer", [&](auto& f) { return f.GetFriendlyName(0, &chunk); },
         [](const Bytes&) -> Bytes { throw devio::DevioExceptionNoResponse(); }, false,
         ErrorCode::NoResponse, "GetFriendlyName(charIndex = 0), feature command returned false"},
        {"chunk: another index echoed is used",
         [&](auto& f) { return f.GetFriendlyName(0, &chunk); }, sized(16, 7), true,
         ErrorCode::Success,
         "GetFriendlyName(charIndex = 0), return charIndex (= 7) does not match"},
        {"write: another index echoed",
         [&](auto& f) { return f.SetFriendlyName(15, Bytes(15, 'a')); }, sized(16, 0), true,
         ErrorCode::Success,
         "SetFriendlyName(charIndex = 15), return charIndex (= 0) does not match"},
        {"write: a report of five bytes",
         [&](auto& f) { return f.SetFriendlyName(0, Bytes(15, 'a')); },
         [](const Bytes& r) { return Bytes(r.begin(), r.begin() + 5); }, false,
         ErrorCode::CommandResponseTooShort, ""},
        {"reset: the device refuses", [&](auto& f) { return f.ResetFriendlyName(); },
         [](const Bytes&) -> Bytes { throw devio::DevioExceptionVxl20InvalidFunctionId(); }, false,
         ErrorCode::Vxl20InvalidFunctionId, "ResetFriendlyName() failed"},
        {"reset: whatever it answers", [&](auto& f) { return f.ResetFriendlyName(); },
         payload({0xEE, 0xEE, 0xEE}), true, ErrorCode::Success, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Created anew for each row, so the count of error lines below covers this row alone.
        devio::testing::xlog_line_capture log;
        device->answer_with(r.reply);
        auto feature = make();
        // The last error outlives a call, so it is cleared here; otherwise a row could pass or
        // fail on the code left by the row before.
        devio::set_last_error(ErrorCode::Success);
        EXPECT_EQ(r.run(*feature), r.ok);
        EXPECT_EQ(devio::get_last_error().code(), r.error);
        const auto errors = log.lines_containing("ERROR");
        if (r.logged.empty()) {
            // The message is evaluated just when the check fails, and then errors has a first line
            // to show.
            EXPECT_TRUE(errors.empty()) << errors.front();
        } else {
            // An assertion and not an expectation, because the next line reads the first element.
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors.front().find(r.logged), std::string::npos) << errors.front();
        }
        // Reads are held to this as well as writes.
        for (const auto& sent : device->sent_reports())
            EXPECT_EQ(sent.cached, Cached::No);
    }
}

TEST_F(FriendlyNameAnswers, AChunkIsTheWholeAnswerBehindItsIndex) {
    // A report longer than the usual twenty bytes: every byte of it, and not one more.
    Bytes p(24, 'c');
    // The first byte echoes the index asked for, so no mismatch is involved, and the last differs
    // from the filler to show that the end was not cut. The expected chunk has 23 bytes.
    p[0] = 0;
    p.back() = 'z';
    device->answer_with_payload(p);
    auto feature = make();
    Bytes chunk;
    ASSERT_TRUE(feature->GetFriendlyName(0, &chunk));
    EXPECT_EQ(chunk, Bytes(p.begin() + 1, p.end()));
    // A single chunk may be read without a target and succeeds, unlike a read of the whole name.
    EXPECT_TRUE(feature->GetFriendlyName(0, nullptr));
}

TEST_F(FriendlyNameAnswers, AFailureHalfwayKeepsWhatCameBefore) {
    // Function 0: a name of 30 bytes in room for 40; chunks fail from index 15 on.
    device->answer_with([](const Bytes& r) {
        // The function sits in the high half of byte 3. It is tested first because byte 4 is a
        // charIndex just in the chunk requests. Reads and writes share this script, so both halves
        // of the test fail at the same index.
        const int function = r.at(3) >> 4;
        if (function == 0)
            return feature_test_device::answer_to(r, {30, 40, 30});
        if (r.at(4) >= 15)
            throw devio::DevioExceptionNoResponse();
        Bytes p = {r.at(4)};
        for (int i = 0; i < 15; ++i)
            p.push_back(static_cast<Byte>('a' + i));
        return feature_test_device::answer_to(r, p);
    });
    auto feature = make();
    std::string name;
    EXPECT_FALSE(feature->GetFriendlyName(&name));
    // The call returns false, yet the target holds the first chunk, so a caller has to go by the
    // return value and not by whether the text is empty.
    EXPECT_EQ(name, "abcdefghijklmno");
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::NoResponse);

    // Started after the read so that its lines stay out of the count.
    devio::testing::xlog_line_capture log;
    // Twenty bytes fit the room of 40, so nothing is cut and the name goes out as chunks 0 and 15,
    // of which the second fails.
    EXPECT_FALSE(feature->SetFriendlyName(std::string(20, 'w')));
    EXPECT_EQ(log.lines_containing("SetFriendlyName(charIndex = 15) failed").size(), 1u);
    // The first chunk went out and stays on the device.
    const auto sent = device->sent_data();
    // Guards the size() - 2 below, which would wrap around on a shorter list.
    ASSERT_GE(sent.size(), 2u);
    // Byte 4 is the charIndex. The two newest requests are the chunk that was taken and the one
    // that failed, so nothing is sent after a failure, neither a retry nor a request to undo the
    // first chunk.
    EXPECT_EQ(sent[sent.size() - 2][4], 0);
    EXPECT_EQ(sent.back()[4], 15);
}

TEST_F(FriendlyNameAnswers, AGoneDeviceIsNotAsked) {
    auto feature = make();
    // Drops the fixture's reference after the feature was made. The feature then finds no device
    // and reports DeviceRemoved, for reads and writes alike.
    device.reset();
    std::string name;
    EXPECT_FALSE(feature->GetFriendlyName(&name));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::DeviceRemoved);
    EXPECT_FALSE(feature->SetFriendlyName("Desk"));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::DeviceRemoved);
}

} // namespace
