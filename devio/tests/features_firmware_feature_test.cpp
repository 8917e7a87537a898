// Feature 0x0003 against a scripted device: which requests its queries send, the texts they
// make, and how they take short, long and failing answers.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/core/firmware_info_codec.h"
#include "devio/features/feature_0003_firmware_info.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/executor_error.h"
#include "devio/runtime/last_error.h"
#include "support/feature_test_device.h"
#include "support/firmware_ids.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::Byte;
using devio::Cached;
using devio::ErrorCode;
using devio::Feature0003FirmwareInfo;
using devio::testing::feature_test_device;
using devio::testing::k_unit;
using Bytes = std::vector<Byte>;
// Handed to the feature by make() and expected back as the featureIndex of its results.
constexpr Byte k_firmware_index = 2;
// Builds a full 16-byte entity answer, with version and build high byte first. Exactly three
// characters of the prefix are used.
Bytes entity(Byte type, const char* prefix, std::uint16_t version, std::uint16_t build,
             Byte flags) {
    Bytes p = {type,
               Byte(prefix[0]),
               Byte(prefix[1]),
               Byte(prefix[2]),
               Byte(version >> 8),
               Byte(version),
               Byte(build >> 8),
               Byte(build),
               flags};
    // The seven bytes after the flags are filled with 0x77 so that real extra data can be told
    // from the zeros a decoder or the script supplies for missing bytes.
    p.resize(16, 0x77);
    return p;
}

// One active and one inactive entity, by bit 0 of the last argument; the search tests are built
// from this pair.
const Bytes k_main_entity = entity(0, "MPM", 0x1205, 0x0049, 0x01);
const Bytes k_boot_entity = entity(1, "BOT", 0x0102, 0x0007, 0x00);

// Feature 0x0003 as a device answers it. Each request is noted by name.
struct firmware_script {
    std::vector<Bytes> entities;
    std::uint32_t unit = k_unit;
    int count = -1; // -1: the number of entities
    std::uint16_t transport = 0x0002, pid1 = 0x1234;
    Bytes serial = {'2', '1', '3', '1', 'L', 'Z', '0', 'A', '1', 'B', '2', 'C'};
    bool serial_known = true;
    // Requests for this entity fail with NoResponse.
    int silent_entity = -1;
    // Cut (or, when longer, pad) every payload to this length; -1: 16 bytes.
    int payload_length = -1;
    // Names of the requests in the order they came, such as "count", "entity0", "entity1". Tests
    // compare it to see how a search proceeds.
    std::vector<std::string> log;

    // Plays the device for one request. The function number is the high nibble of byte 3 and the
    // parameters start at byte 4. An exception thrown here is how a request fails; otherwise the
    // payload is brought to its length and wrapped as the answer.
    Bytes answer(const Bytes& request) {
        const int function = request.at(3) >> 4;
        Bytes payload;
        if (function == 0) {
            log.push_back("count");
            // A count set by a test may disagree with the entities on purpose, which is how a
            // device that reports none is played.
            const int n = count < 0 ? static_cast<int>(entities.size()) : count;
            payload = {Byte(n),
                       Byte(unit >> 24),
                       Byte(unit >> 16),
                       Byte(unit >> 8),
                       Byte(unit),
                       Byte(transport >> 8),
                       Byte(transport),
                       Byte(pid1 >> 8),
                       Byte(pid1),
                       0xB0,
                       0x23,
                       0x00,
                       0x00,
                       0x01};
        } else if (function == 1) {
            const int e = request.size() > 4 ? request[4] : 0;
            // Noted before either failure below, so a request that fails still appears in the log.
            log.push_back("entity" + std::to_string(e));
            if (e == silent_entity)
                throw devio::DevioExceptionNoResponse();
            if (e >= static_cast<int>(entities.size()))
                throw devio::DevioExceptionVxl20InvalidArgument();
            payload = entities[e];
        } else if (function == 2) {
            log.push_back("serial");
            // The exception carries a detail text so that the serial number test can check what of
            // it reaches the caller.
            if (!serial_known)
                throw devio::DevioExceptionVxl20InvalidFunctionId("detail of the device");
            payload = serial;
        }
        // Done last, so payload_length applies to all functions alike. By default the 14-byte
        // count and the 12-byte serial number are filled with zeros to 16 bytes.
        payload.resize(payload_length < 0 ? 16 : static_cast<std::size_t>(payload_length), 0);
        return feature_test_device::answer_to(request, payload);
    }
};

class FirmwareFeature : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda goes through this and reads script at the time of each request. A test can
        // therefore change the script, or assign a new one, after the feature has been made.
        device->answer_with([this](const Bytes& r) { return script.answer(r); });
    }
    // The version given here decides how the feature behaves; version 0, for instance, makes the
    // firmware text without asking for the count.
    std::shared_ptr<Feature0003FirmwareInfo> make(int version = 3) {
        auto f = std::make_shared<Feature0003FirmwareInfo>(0x0003, k_firmware_index, device,
                                                           devio::ProtocolVexil20);
        f->set_type_flags(false, false, false, version);
        return f;
    }

    std::shared_ptr<feature_test_device> device = std::make_shared<feature_test_device>();
    firmware_script script;
};

// One scripted device and what the firmware text must be for it. A count of -1 means the true
// number of entities, and requests lists the exact traffic of the asynchronous form, in order.
struct text_row {
    const char* what;
    std::vector<Bytes> entities;
    int version;
    int count;
    bool zero_unit_pid;
    std::string text;
    int entity;
    std::vector<std::string> requests;
};

// The search reads the count and then the entities from 0 until one is active. When none is,
// entity 0 is read again and used, which explains the second "entity0" of that row. Version 0 goes
// straight to entity 0 and leaves the unit id out, while a listed product id keeps its place as
// eight zeros.
TEST_F(FirmwareFeature, FirmwareTextChoosesTheActiveEntity) {
    const std::string unit = devio::firmware_info::hex8(k_unit);
    const std::vector<text_row> rows = {
        {"second entity active",
         {k_boot_entity, k_main_entity},
         3,
         -1,
         false,
         "0MPM12050049" + unit,
         1,
         {"count", "entity0", "entity1"}},
        {"none active",
         {k_boot_entity, k_boot_entity},
         3,
         -1,
         false,
         "1BOT01020007" + unit,
         0,
         {"count", "entity0", "entity1", "entity0"}},
        {"version 0 has no unit identifier",
         {k_main_entity},
         0,
         -1,
         false,
         "0MPM12050049",
         0,
         {"entity0"}},
        // The search reads the count once more and finds nothing; entity 0 stands in.
        {"count of 0",
         {k_main_entity},
         3,
         0,
         false,
         "0MPM12050049" + unit,
         0,
         {"count", "count", "entity0"}},
        {"product id without unit identifier",
         {k_main_entity},
         3,
         -1,
         true,
         "0MPM1205004900000000",
         0,
         {"count", "entity0"}},
    };
    for (const text_row& r : rows) {
        SCOPED_TRACE(r.what);
        // A new script per row also empties the request log, which would otherwise still hold the
        // previous row's requests.
        script = firmware_script{};
        script.entities = r.entities;
        script.count = r.count;
        // The scripted count answer carries 0x1234 as its first model word, so the match on 0x6A82
        // does not come from that answer.
        devio::firmware_info::setProductIdsWithoutUnitId(
            r.zero_unit_pid ? std::set<unsigned>{0x6A82} : std::set<unsigned>{});
        auto feature = make(r.version);
        devio::testing::xlog_line_capture log;
        const auto got = feature->GetFwInfoString().get();
        EXPECT_EQ(got.fwinfo, r.text);
        EXPECT_EQ(got.entity, r.entity);
        EXPECT_EQ(got.featureIndex, k_firmware_index);
        EXPECT_EQ(got.featureVersion, r.version);
        EXPECT_EQ(script.log, r.requests);
        // The unit id may appear in the returned text but not in an important log line.
        EXPECT_TRUE(log.important_lines_containing(unit).empty());

        // The synchronous form gives the same text.
        script.log.clear();
        // Starting at -1 makes an out parameter that was never written show up as a mismatch.
        int index = -1, version = -1, chosen = -1;
        EXPECT_EQ(feature->GetFwInfoString(&index, &version, &chosen), r.text);
        EXPECT_EQ(chosen, r.entity);
        EXPECT_EQ(index, k_firmware_index);
        EXPECT_EQ(version, r.version);
        // The calls above name no cache mode, so this checks the default: requests go out as
        // Cached::Yes.
        for (const auto& sent : device->sent_reports())
            EXPECT_EQ(sent.cached, Cached::Yes);
    }
    devio::firmware_info::setProductIdsWithoutUnitId({});
}

TEST_F(FirmwareFeature, ATimeOutDuringTheSearchFailsTheTextButTheSyncFormPassesOver) {
    script.entities = {k_boot_entity, k_main_entity};
    // Entity 0 does not answer and the active one comes after it. The asynchronous form passes the
    // exception on to the caller, whereas the synchronous form goes on to entity 1 and finds its
    // text.
    script.silent_entity = 0;
    auto feature = make();
    EXPECT_THROW(feature->GetFwInfoString().get(), devio::DevioExceptionNoResponse);
    EXPECT_EQ(feature->GetFwInfoString(nullptr, nullptr, nullptr),
              "0MPM12050049" + devio::firmware_info::hex8(k_unit));
}

TEST_F(FirmwareFeature, ShortAndLongAnswers) {
    struct row {
        const char* what;
        int length;
        bool sync_ok;
        std::string prefix;
        std::uint16_t version;
        bool serial_ok;
    };
    // The lengths show what each reader needs. The synchronous entity form wants all 16 bytes, the
    // serial number 12, and the asynchronous form takes anything. With 5 bytes only the high byte
    // of the version arrives, so 0x1205 reads as 0x1200.
    const std::vector<row> rows = {
        {"exact", 16, true, "MPM", 0x1205, true},
        {"oversized", 60, true, "MPM", 0x1205, true},
        {"twelve bytes", 12, false, "MPM", 0x1205, true},
        {"head only", 0, false, "   ", 0, false},
        {"cut inside the version", 5, false, "MPM", 0x1200, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        script = firmware_script{};
        script.entities = {k_main_entity};
        script.payload_length = r.length;
        auto feature = make();
        // The asynchronous forms read missing bytes as zero.
        const auto info = feature->GetFwInfo(0, Cached::No).get();
        EXPECT_EQ(info.prefix, r.prefix);
        EXPECT_EQ(info.bcdVersion, r.version);
        // The synchronous form wants the whole entity.
        int type = -1, rdnf = -1;
        std::string prefix;
        std::uint16_t version = 0, build = 0;
        // Cleared so that the code checked below comes from this call and not from an earlier row.
        devio::set_last_error(ErrorCode::Success);
        EXPECT_EQ(
            feature->GetFwInfo(0, &type, &prefix, &version, &build, &rdnf, nullptr, Cached::No),
            r.sync_ok);
        if (!r.sync_ok) {
            EXPECT_EQ(devio::get_last_error().code(), ErrorCode::CommandResponseTooShort);
        }
        std::string serial;
        EXPECT_EQ(feature->GetDeviceSerialNumber(&serial, nullptr, Cached::No), r.serial_ok);
        const auto count = feature->GetEntityCount(Cached::No).get();
        // The unit id fills bytes 1 to 4 of the count answer, so five bytes are enough for it even
        // where the other checks fail.
        EXPECT_EQ(count.unitId, r.length >= 5 ? k_unit : 0u);
    }
}

TEST_F(FirmwareFeature, SynchronousBcdFormKeepsTheWholeActiveByte) {
    // Flags of 0x03 separate the two forms: the synchronous one hands out the whole byte, 3, while
    // the asynchronous one reduces it to a bool.
    script.entities = {entity(0, "MPM", 0x1205, 0x0049, 0x03)};
    auto feature = make();
    int rdnf = 0;
    // Filled beforehand to show that the extra data replaces the contents. The serial number's
    // bytes behave differently and are appended.
    std::vector<Byte> extra = {9, 9};
    std::uint16_t version = 0;
    ASSERT_TRUE(
        feature->GetFwInfo(0, nullptr, nullptr, &version, nullptr, &rdnf, &extra, Cached::Yes));
    EXPECT_EQ(rdnf, 3);
    EXPECT_EQ(version, 0x1205);
    EXPECT_EQ(extra, Bytes(7, 0x77));
    EXPECT_TRUE(feature->GetFwInfo(0, Cached::Yes).get().active);
    std::string text_version, text_build;
    ASSERT_TRUE(feature->GetFwInfo(0, nullptr, nullptr, &text_version, &text_build, nullptr,
                                   nullptr, Cached::Yes));
    EXPECT_EQ(text_version, "1205");
    EXPECT_EQ(text_build, "0049");
}

TEST_F(FirmwareFeature, SerialNumber) {
    auto feature = make();
    std::string text;
    // One byte is already present, so the twelve of the serial number must bring the size to 13.
    Bytes bytes = {0xEE};
    ASSERT_TRUE(feature->GetDeviceSerialNumber(&text, &bytes, Cached::Yes));
    EXPECT_EQ(text, "2131LZ0A1B2C");
    EXPECT_EQ(bytes.size(), 13u) << "the bytes are appended";
    EXPECT_EQ(feature->GetDeviceSerialNumber(Cached::Yes).get().serialNumber, "2131LZ0A1B2C");

    script.serial_known = false;
    try {
        // Cached::No makes the feature ask the device again; the serial number was already read
        // successfully above.
        feature->GetDeviceSerialNumber(Cached::No).get();
        ADD_FAILURE() << "no failure";
    } catch (const devio::DevioExceptionVxl20InvalidFunctionId& e) {
        // The script threw with a detail text, yet the exception that arrives here has none, while
        // its type is kept.
        EXPECT_EQ(e.info().detail(), nullptr);
    }
}

TEST_F(FirmwareFeature, ModelIds) {
    auto feature = make();
    std::uint32_t model = 0;
    ASSERT_TRUE(feature->GetModelId(&model));
    // The transport word forms the high half and the first model word the low half: 0x0002 and
    // 0x1234 give 0x00021234.
    EXPECT_EQ(model, 0x00021234u);
    EXPECT_EQ(feature->GetModelId().get().model, 0x00021234u);
    // With a transport of 0 the model is the device's own product id, 0x6A82, and the 0x1234 still
    // present in the count answer is not used.
    script.transport = 0;
    device->pid_value = 0x6A82;
    auto fresh = make();
    ASSERT_TRUE(fresh->GetModelId(&model));
    EXPECT_EQ(model, 0x6A82u);
    EXPECT_EQ(fresh->GetModelId().get().model, 0x6A82u);
    int extended = 0;
    ASSERT_TRUE(fresh->GetExtendedModelId(&extended, Cached::Yes));
    EXPECT_EQ(extended, 1);
    EXPECT_EQ(fresh->GetExtendedModelId().get().extendedModelId, 1);
}

TEST_F(FirmwareFeature, FormattedVersionsAndSearchByType) {
    // The types are chosen to disagree with the prefixes, so a search by kind and a search by type
    // end at different entities: kind 0 at entity 1, type 0 at entity 2.
    script.entities = {entity(5, "BOT", 0x0102, 0x0034, 0), entity(3, "MPM", 0x12AB, 0x00FF, 1),
                       entity(0, "U3 ", 0x0102, 0x0034, 0)};
    auto feature = make();
    std::string text;
    std::uint16_t build = 0, version = 0;
    int rdnf = -1;
    // The build comes before the version in this list. Both are 16-bit pointers, so the compiler
    // would not notice a swap. The values are the normalised ones: 0x12AB gives 0x4779 and 0x00FF
    // gives 0x0255.
    ASSERT_TRUE(feature->GetFwFormattedVersion(0, &text, &build, &version, &rdnf));
    EXPECT_EQ(text, "47.79.255") << "kind 0 goes by the prefix, not the type";
    EXPECT_EQ(version, 0x4779);
    EXPECT_EQ(build, 0x0255);
    EXPECT_EQ(rdnf, 1);
    ASSERT_TRUE(feature->GetFwFormattedVersion(1, &text, nullptr, nullptr, nullptr));
    EXPECT_EQ(text, "1.2.34");
    EXPECT_FALSE(feature->GetFwFormattedVersion(2, &text, nullptr, nullptr, nullptr));
    // An MPM entity exists for kind 0, so it is the null text pointer that makes this call fail.
    EXPECT_FALSE(feature->GetFwFormattedVersion(0, nullptr, nullptr, nullptr, nullptr));
    // Without a kind the result is entity 2, the one of type 0, although its active bit is clear.
    // Its prefix "U3 " turns major version 1 into 301.
    ASSERT_TRUE(feature->GetFwFormattedVersion(&text));
    EXPECT_EQ(text, "301.2.34");
    EXPECT_EQ(feature->GetFwFormattedVersion().get().formattedVersion, "301.2.34");

    std::string prefix;
    EXPECT_TRUE(feature->FindFwInfoByType(3, &prefix, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(prefix, "MPM");
    // The search writes to the out parameters for each entity it reads, so after a failure they
    // hold leftovers and must not be used as a result.
    EXPECT_FALSE(feature->FindFwInfoByType(9, &prefix, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(prefix, "U3 ") << "the last entity read";
}

TEST_F(FirmwareFeature, SearchFailsWithFailureWhenNothingMatches) {
    script.entities = {k_boot_entity};
    auto feature = make();
    // The entity is read without trouble but the predicate rejects it. Running out of entities is
    // reported as DevioExceptionFailure, and the empty device below ends the same way.
    EXPECT_THROW(
        feature->FindFwInfo([](const auto& r) { return r.type == 9; }, Cached::Yes, 0).get(),
        devio::DevioExceptionFailure);
    script.entities = {};
    EXPECT_THROW(feature->GetFwFormattedVersion().get(), devio::DevioExceptionFailure);
}

// The search's steps are bound to the feature: once it is gone they do not run.
TEST_F(FirmwareFeature, ASearchOutlivedByNoFeatureEndsWithTheExecutorError) {
    script.entities = {k_boot_entity, k_main_entity};
    // Holding the answers lets the test drop the feature at a chosen point, after the count has
    // arrived and before the later answers are let through.
    device->hold_answers(true);
    auto feature = make();
    auto pending = feature->GetFwInfoString();
    device->release_answers(); // the count
    feature.reset();
    device->release_answers();
    // The future must still be completed, with an error, or a caller waiting on it would block for
    // good.
    EXPECT_THROW(pending.get(), devio::executor_error);
}

} // namespace
