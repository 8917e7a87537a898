// The core feature classes 0x0008, 0x0009, 0x0021, 0x00C0-0x00C3 and 0x00D0 over a test
// device: what each operation sends, how its answer and failures come out, and the events.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/core/vexil_report.h"
#include "devio/features/feature_0008_switch_and_keep_alive.h"
#include "devio/features/feature_0009_subdevices.h"
#include "devio/features/feature_0021_crypto_identifier.h"
#include "devio/features/feature_00c0_dfu_control.h"
#include "devio/features/feature_00d0_dfu.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "ombi/platform/deployment_config.h"
#include "support/feature_test_device.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::Byte;
using devio::ErrorCode;
using devio::testing::feature_test_device;
using Bytes = std::vector<Byte>;

// The feature index given to each feature built by core_fixture, and so the third byte of the
// requests checked below.
constexpr Byte k_core_index = 6;

// What the test device answers to one function: a payload in a long report, the same in a
// short report (padded to 20 bytes, as the core pads input reports), or a failure.
struct core_answer {
    // The default is a long report, so a value-initialized core_answer stands for a long answer
    // with an empty payload.
    enum kind { long_report, short_report, fails } how = long_report;
    Bytes payload;
};

core_answer long_answer(Bytes payload) {
    return {core_answer::long_report, std::move(payload)};
}
core_answer short_answer(Bytes payload) {
    return {core_answer::short_report, std::move(payload)};
}
core_answer failing() {
    return {core_answer::fails, {}};
}

// Answers by function number; a function without an entry gets an empty long answer.
void core_answer_by_function(feature_test_device& device, std::vector<core_answer> byFunction) {
    // The table is captured by value because the device calls this function later, when the
    // parameter is gone.
    device.answer_with([byFunction](const Bytes& request) -> Bytes {
        // The function number comes from the request's fourth byte; at() throws if a request is
        // too short to have one.
        const std::size_t function = devio::vexil::function_of(request.at(3));
        const core_answer a = function < byFunction.size() ? byFunction[function] : core_answer{};
        // Thrown while the request is being answered, so the feature sees a failed request and not
        // a bad answer.
        if (a.how == core_answer::fails)
            throw devio::DevioExceptionNotConnected();
        Bytes report = feature_test_device::answer_to(request, a.payload);
        if (a.how == core_answer::short_report) {
            // The report is first cut to the short length and only then padded. Resizing straight
            // to the padded length would keep payload bytes that a short report cannot carry.
            report[0] = devio::vexil::short_report_id;
            report.resize(devio::vexil::short_report_length, 0);
            report.resize(devio::vexil::padded_input_length, 0);
        } else {
            // Pads but never cuts: 17 payload bytes make a report of 21 bytes, which stays whole,
            // so a test can send more than a long report holds.
            report.resize(std::max<std::size_t>(report.size(), devio::vexil::padded_input_length),
                          0);
        }
        return report;
    });
}

// Builds count consecutive bytes: first 0x10 and count 16 give 0x10 to 0x1F. The cast makes values
// past 0xFF wrap to 0.
Bytes core_bytes_from(Byte first, int count) {
    Bytes out;
    for (int i = 0; i < count; ++i)
        out.push_back(static_cast<Byte>(first + i));
    return out;
}

// Comparing hex text keeps failure messages readable; each byte always takes two digits, so 0x0A
// becomes 0a.
std::string core_hex(const Bytes& bytes) {
    std::string out;
    char two[4];
    for (Byte b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// The text may stand anywhere in a captured line, so prefixes added by the logger do not matter.
bool core_log_has(const devio::testing::xlog_line_capture& log, const std::string& text) {
    for (const std::string& line : log.lines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// A plain struct and not a test fixture, so a test can build a fresh device and feature for each
// table row, or several features side by side.
template <class F>
struct core_fixture {
    // The members below are initialized before this body runs, so device already exists. With
    // software id 0 the fourth request byte is just the function number times 16.
    core_fixture() { device->swid_value = 0; }
    std::shared_ptr<feature_test_device> device = std::make_shared<feature_test_device>();
    std::shared_ptr<F> feature =
        std::make_shared<F>(0x0000, k_core_index, device, devio::ProtocolVexil20);
};

// --- 0x0021

TEST(CryptoIdentifierClass, IdentifierIsTwoLongHalvesAndAShortReportIsRefused) {
    // The halves continue each other, 0x00 to 0x0F and 0x10 to 0x1F, so the joined identifier is
    // one run of 32 bytes and swapped halves would be noticed.
    const Bytes first = core_bytes_from(0x00, 16), second = core_bytes_from(0x10, 16);
    Bytes firstHalfOnly = first;
    // The last two fields tell how far the call got: requests counts the reports sent, and left is
    // what the output holds afterwards. A failed first half stops the call after one request; a
    // failed second half leaves the first 16 bytes in place.
    const struct {
        const char* what;
        std::vector<core_answer> answers;
        bool ok;
        ErrorCode error;
        std::size_t requests;
        Bytes left;
    } rows[] = {
        {"two long halves",
         {long_answer(first), long_answer(second)},
         true,
         ErrorCode::Success,
         2,
         core_bytes_from(0x00, 32)},
        {"bytes past 16 are ignored",
         {long_answer(core_bytes_from(0x00, 17)), long_answer(second)},
         true,
         ErrorCode::Success,
         2,
         core_bytes_from(0x00, 32)},
        // A short report holds three bytes: the rest would be the core's zero padding.
        {"first half in a short report",
         {short_answer({0, 1, 2}), long_answer(second)},
         false,
         ErrorCode::CommandResponseTooShort,
         1,
         {}},
        {"second half in a short report",
         {long_answer(first), short_answer({0x10, 0x11, 0x12})},
         false,
         ErrorCode::CommandResponseTooShort,
         2,
         firstHalfOnly},
        {"first request fails",
         {failing(), long_answer(second)},
         false,
         ErrorCode::NotConnected,
         1,
         {}},
        {"second request fails",
         {long_answer(first), failing()},
         false,
         ErrorCode::NotConnected,
         2,
         firstHalfOnly},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        core_fixture<devio::Feature0021CryptoIdentifier> f;
        core_answer_by_function(*f.device, row.answers);
        // The last error outlives a call, so it is reset to keep one row's code from satisfying
        // the next row's check.
        devio::set_last_error(ErrorCode::Success);
        // The old content must be gone afterwards in every row, even where the first request fails
        // and the expected output is empty.
        Bytes identifier = {0xAA, 0xBB};
        EXPECT_EQ(f.feature->GetIdentifier(identifier), row.ok);
        if (!row.ok)
            EXPECT_EQ(devio::get_last_error().code(), row.error);
        EXPECT_EQ(core_hex(identifier), core_hex(row.left));
        EXPECT_EQ(f.device->sent_reports().size(), row.requests);
    }
}

// The identifier begins 00 01 02. The log may show 0001, but 000102 would mean that a third byte
// got out.
TEST(CryptoIdentifierClass, SuccessLogShowsOnlyTheFirstTwoBytes) {
    devio::testing::xlog_line_capture log;
    core_fixture<devio::Feature0021CryptoIdentifier> f;
    core_answer_by_function(
        *f.device, {long_answer(core_bytes_from(0, 16)), long_answer(core_bytes_from(16, 16))});
    Bytes identifier;
    ASSERT_TRUE(f.feature->GetIdentifier(identifier));
    EXPECT_TRUE(core_log_has(log, "Feature0021CryptoIdentifier::GetIdentifier success, starts "
                                  "with 0001"));
    EXPECT_FALSE(core_log_has(log, "000102"));
}

// Records the software id of each reported regeneration, which gives both the number of reports
// and their source.
struct core_regen_listener : devio::Subscriber<devio::IIFeature0021CryptoIdentifier::RegenDetect> {
    std::vector<std::uint32_t> heard;
    void onRegenerateIdentifier(std::uint32_t swid) override { heard.push_back(swid); }
};

TEST(CryptoIdentifierClass, OnlyAForeignRegenerationIsReported) {
    core_fixture<devio::Feature0021CryptoIdentifier> f;
    core_regen_listener a, b;
    a.subscribe(f.feature, devio::immediate_executor());
    b.subscribe(f.feature, devio::immediate_executor());
    // Functions 0 and 1 are the reads of the two halves and change nothing. Function 2 is reported
    // even with an empty payload, and the id passed on is 5.
    f.feature->processUnexpectedResponse(0, 3, Bytes(16, 0));
    f.feature->processUnexpectedResponse(1, 3, Bytes(16, 0));
    f.feature->processUnexpectedResponse(2, 5, {});
    EXPECT_EQ(a.heard, (std::vector<std::uint32_t>{5}));
    EXPECT_EQ(b.heard, (std::vector<std::uint32_t>{5}));
}

// --- 0x00D0

struct core_dfu_listener : devio::Subscriber<devio::IIFeature00d0DFU::Report> {
    std::vector<std::string> heard;
    void onDfuStatus(std::uint32_t packet, std::vector<Byte> payload) override {
        heard.push_back(std::to_string(packet) + " " + core_hex(payload));
    }
};

TEST(DfuClass, PacketIndexBecomesNumberAndFunctionAndTheAnswerIsReportedWithTheNumber) {
    // The number sent is the index plus one in 32 bits, and the function is that number modulo 4:
    // index 5 gives number 6 and function 2. Index 0xFFFFFFFF wraps to number 0 and function 0.
    const struct {
        std::uint32_t index;
        Byte function;
        const char* logged;
        const char* heard;
    } rows[] = {
        {0, 1, "DFUSendPacket:Sending packet : 0x0001", "1"},
        {3, 0, "DFUSendPacket:Sending packet : 0x0004", "4"},
        {5, 2, "DFUSendPacket:Sending packet : 0x0006", "6"},
        {0xFFFFFFFF, 0, "DFUSendPacket:Sending packet : 0x0000", "0"},
    };
    // Bytes 0-3 of the answer say 0x09: the event carries the number sent, not those.
    const Bytes answer = {0, 0, 0, 9, 1};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.index);
        devio::testing::xlog_line_capture log;
        core_fixture<devio::Feature00d0DFU> f;
        core_dfu_listener heard;
        heard.subscribe(f.feature, devio::immediate_executor());
        f.device->swid_value = 0x0C;
        f.device->answer_with_payload(answer);
        const Bytes packet = core_bytes_from(0x40, 16);
        EXPECT_TRUE(f.feature->DFUSendPacket(row.index, packet));
        // Sixteen packet bytes need a long report, 0x11. For function 2 the fourth byte is 0x2C,
        // with software id 0x0C in the low half.
        Bytes expected = {0x11, 0xFF, k_core_index, static_cast<Byte>(row.function << 4 | 0x0C)};
        expected.insert(expected.end(), packet.begin(), packet.end());
        EXPECT_EQ(f.device->sent_reports().back().data, expected);
        EXPECT_TRUE(core_log_has(log, row.logged));
        // The whole answer is passed on as the payload, including its first four bytes, which
        // differ from the number in front.
        EXPECT_EQ(heard.heard, (std::vector<std::string>{std::string(row.heard) + " 0000000901"}));

        // This form hands the answer to the caller through the future. The status is byte 4 of the
        // answer, here 1, and the two packet bytes fit a short report, 0x10.
        const auto result = f.feature->DFUSendPacketAsync_WithResult(row.index, {1, 2}).get();
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.data, answer);
        EXPECT_EQ(heard.heard.size(), 1u) << "the result form raises nothing";
        EXPECT_EQ(
            f.device->sent_reports().back().data,
            (Bytes{0x10, 0xFF, k_core_index, static_cast<Byte>(row.function << 4 | 0x0C), 1, 2}));
    }
}

TEST(DfuClass, StartReturnsAnyStatusAndFailsOnlyWhenTheRequestFails) {
    core_fixture<devio::Feature00d0DFU> f;
    core_dfu_listener heard;
    heard.subscribe(f.feature, devio::immediate_executor());
    // Byte 4 holds the status, 17. It is handed to the caller as it stands and does not make the
    // call fail.
    f.device->answer_with_payload({0, 0, 0, 1, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    std::int32_t status = 0;
    Bytes data;
    ASSERT_TRUE(f.feature->DfuStart({9, 8, 7, 6}, &status, &data));
    EXPECT_EQ(status, 17);
    EXPECT_EQ(data.size(), 16u);
    // Function 4 with software id 0 gives 0x40. Four parameter bytes are one too many for a short
    // report, so a long one is sent.
    EXPECT_EQ(f.device->sent_reports().back().data,
              (Bytes{0x11, 0xFF, k_core_index, 0x40, 9, 8, 7, 6}));
    status = 0;
    // The data output may be null; the status is still written.
    EXPECT_TRUE(f.feature->DfuStart({1}, &status, nullptr));
    EXPECT_EQ(status, 17);
    // The answers to DfuStart go only to the caller, although they have the same layout as a
    // packet's answer.
    EXPECT_TRUE(heard.heard.empty());

    f.device->answer_with([](const Bytes&) -> Bytes { throw devio::DevioExceptionNotConnected(); });
    // The marker shows that a failed request leaves the status output unchanged.
    status = -5;
    EXPECT_FALSE(f.feature->DfuStart({1}, &status, &data));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::NotConnected);
    EXPECT_EQ(status, -5);
    EXPECT_FALSE(f.feature->DFUSendPacket(0, {1}));
    EXPECT_TRUE(heard.heard.empty()) << "a failed packet raises nothing";
}

TEST(DfuClass, RestartIsWrittenWithoutWaitingForAnAnswer) {
    core_fixture<devio::Feature00d0DFU> f;
    // Starting from Failure proves that a successful Restart sets the last error itself.
    devio::set_last_error(ErrorCode::Failure);
    EXPECT_TRUE(f.feature->Restart(3));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::Success);
    const auto sent = f.device->sent_reports().back();
    // The recorded kind is what proves that no answer was waited for; 0x50 below is function 5.
    EXPECT_EQ(sent.how, feature_test_device::sent::no_reply);
    EXPECT_EQ(sent.data, (Bytes{0x10, 0xFF, k_core_index, 0x50, 3}));
}

TEST(DfuClass, EveryNotificationOfFourBytesIsAStatus) {
    // The first four bytes are the packet number, high byte first: 0x0000012C is 300. The event
    // carries the full payload, number included.
    const Bytes example = {0x00, 0x00, 0x01, 0x2C, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const struct {
        const char* what;
        int function;
        Bytes payload;
        std::vector<std::string> heard;
        ErrorCode error;
    } rows[] = {
        {"example, function 0", 0, example, {"300 " + core_hex(example)}, ErrorCode::Success},
        {"example, function 7", 7, example, {"300 " + core_hex(example)}, ErrorCode::Success},
        {"four bytes", 1, {0, 0, 0, 2}, {"2 00000002"}, ErrorCode::Success},
        {"three bytes", 0, {0, 0, 1}, {}, ErrorCode::CommandResponseTooShort},
        {"nothing", 0, {}, {}, ErrorCode::CommandResponseTooShort},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        core_fixture<devio::Feature00d0DFU> f;
        core_dfu_listener heard;
        heard.subscribe(f.feature, devio::immediate_executor());
        devio::set_last_error(ErrorCode::Success);
        // The function number plays no part here; the length decides. Fewer than four bytes raise
        // no event and set CommandResponseTooShort.
        f.feature->processFeatureReport(row.function, row.payload);
        EXPECT_EQ(heard.heard, row.heard);
        EXPECT_EQ(devio::get_last_error().code(), row.error);
        // The same bytes arriving as an answer to software id 4 must leave the list exactly as the
        // notification left it.
        f.feature->processUnexpectedResponse(1, 4, example);
        EXPECT_EQ(heard.heard, row.heard) << "another program's answer raises nothing";
    }
}

// --- 0x00C0-0x00C3

Bytes core_guarded(Bytes settings) {
    const auto guard = ombi::platform::deployment_config::instance().dfu_guard();
    settings.insert(settings.end(), guard.begin(), guard.end());
    return settings;
}

TEST(DfuControlClass, WritesCarryTheSettingsAndTheGuard) {
    core_fixture<devio::Feature00c0DFUControl> c0;
    core_fixture<devio::Feature00c1DFUControl> c1;
    core_fixture<devio::Feature00c2DFUControl> c2;
    core_fixture<devio::Feature00c3DFUControl> c3;
    // Only these two writes wait for an answer, so only they need one prepared. The other two are
    // sent without a reply.
    c0.device->answer_with_payload(Bytes(16, 0));
    c1.device->answer_with_payload(Bytes(16, 0));
    EXPECT_TRUE(c0.feature->EnterDfu());
    EXPECT_TRUE(c1.feature->SetDfuControl(1, 2, 3, 4));
    EXPECT_TRUE(c2.feature->SetDfuControl(5, 7));
    EXPECT_TRUE(c3.feature->SetDfuControl(0xFE, 0xFF));
    // 0x00C2 and 0x00C3 have two settings and fill up to four bytes with zeros, so the guard
    // starts at the same place as in 0x00C1. For 0x00C0 the guard is all there is.
    const struct {
        const char* what;
        feature_test_device::sent sent;
        Bytes params;
        feature_test_device::sent::kind how;
        Byte function;
    } rows[] = {
        {"0x00C0 enter", c0.device->sent_reports().back(), core_guarded({}),
         feature_test_device::sent::sync, 0},
        {"0x00C1 write", c1.device->sent_reports().back(), core_guarded({1, 2, 3, 4}),
         feature_test_device::sent::sync, 1},
        {"0x00C2 write", c2.device->sent_reports().back(), core_guarded({5, 7, 0, 0}),
         feature_test_device::sent::no_reply, 1},
        {"0x00C3 write", c3.device->sent_reports().back(), core_guarded({0xFE, 0xFF, 0, 0}),
         feature_test_device::sent::no_reply, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.sent.how, row.how);
        EXPECT_EQ(devio::vexil::function_of(row.sent.data.at(3)), row.function);
        // Skips the four header bytes, leaving the parameters.
        EXPECT_EQ(Bytes(row.sent.data.begin() + 4, row.sent.data.end()), row.params);
    }
}

TEST(DfuControlClass, ReadsDecodeTheirBytesAndFailAsEachMemberDoes) {
    // The bytes differ from each other up to the zero padding, so a value read from the wrong
    // position does not match.
    const Bytes state = {0x03, 0x0A, 0x0B, 0x0C, 0x11, 0x22, 0x33, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    core_fixture<devio::Feature00c1DFUControl> c1;
    core_fixture<devio::Feature00c2DFUControl> c2;
    core_fixture<devio::Feature00c3DFUControl> c3;
    for (auto* d : {c1.device.get(), c2.device.get(), c3.device.get()})
        d->answer_with_payload(state);
    std::int32_t value = 0;
    ASSERT_TRUE(c1.feature->GetDfuControl(&value));
    // 0x00C1 returns byte 1 of the answer.
    EXPECT_EQ(value, 0x0A);
    bool flag = true;
    ASSERT_TRUE(c2.feature->GetDfuControl(&flag));
    EXPECT_TRUE(flag) << "bit 0 of byte 2 (0x0B)";
    Byte first = 0, second = 0, third = 0;
    // Starts with four bytes where three are expected, so the call has to replace the content and
    // not append to it or overwrite part of it.
    Bytes further = {9, 9, 9, 9};
    // Cleared because the previous read left it true, which would hide a flag that was not
    // written.
    flag = false;
    ASSERT_TRUE(c3.feature->GetDfuControl(&flag, &first, &second, &third, &further));
    EXPECT_TRUE(flag);
    // The three single values are bytes 1 to 3, and the further bytes are 4 to 6.
    EXPECT_EQ(core_hex({first, second, third}), "0a0b0c");
    EXPECT_EQ(further, (Bytes{0x11, 0x22, 0x33}));
    // Each output is optional, and leaving them all out still counts as success.
    EXPECT_TRUE(c3.feature->GetDfuControl(nullptr, nullptr, nullptr, nullptr, nullptr));

    // A failed request: 0x00C2 and 0x00C3 say Failure, 0x00C1 passes the core's code on.
    for (auto* d : {c1.device.get(), c2.device.get(), c3.device.get()})
        d->answer_with([](const Bytes&) -> Bytes { throw devio::DevioExceptionNotConnected(); });
    // The three classes fail in the same way but report differently, so callers of 0x00C2 and
    // 0x00C3 cannot learn the cause from the last error.
    EXPECT_FALSE(c1.feature->GetDfuControl(&value));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::NotConnected);
    EXPECT_FALSE(c2.feature->GetDfuControl(&flag));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::Failure);
    EXPECT_FALSE(c3.feature->GetDfuControl(&flag, &first, &second, &third, &further));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::Failure);

    // The device gone.
    {
        // The only shared pointer to the device is the temporary argument, which dies at the end
        // of this statement. The feature does not keep its device alive, so later calls find it
        // gone.
        auto gone1 = std::make_shared<devio::Feature00c1DFUControl>(
            0x00C1, 3, std::make_shared<feature_test_device>(), devio::ProtocolVexil20);
        auto gone2 = std::make_shared<devio::Feature00c2DFUControl>(
            0x00C2, 3, std::make_shared<feature_test_device>(), devio::ProtocolVexil20);
        EXPECT_FALSE(gone1->GetDfuControl(&value));
        EXPECT_EQ(devio::get_last_error().code(), ErrorCode::DeviceRemoved);
        EXPECT_FALSE(gone2->GetDfuControl(&flag));
        EXPECT_EQ(devio::get_last_error().code(), ErrorCode::Failure);
        // A write that waits for no reply still fails when there is no device to write to.
        EXPECT_FALSE(gone2->SetDfuControl(1, 2));
        EXPECT_EQ(devio::get_last_error().code(), ErrorCode::Failure);
    }
}

// The event has no data, so counting the calls is enough.
struct core_timeout_listener : devio::Subscriber<devio::IIFeature00c3DFUControl::Events> {
    int heard = 0;
    void onDfuTimeoutEvent() override { ++heard; }
};
// Writes the software id and the value in decimal, so bytes 12 34 show as 4660.
struct core_c0_listener : devio::Subscriber<devio::IIFeature00c0DFUControl::ConfigReport> {
    std::vector<std::string> heard;
    void onCookieSet(std::uint32_t swid, std::uint16_t value) override {
        heard.push_back(std::to_string(swid) + " " + std::to_string(value));
    }
};

TEST(DfuControlClass, TimeOutNotificationAndForeignWriteAreReported) {
    core_fixture<devio::Feature00c3DFUControl> c3;
    core_timeout_listener timeouts;
    timeouts.subscribe(c3.feature, devio::immediate_executor());
    // Function 1 is ignored whatever it carries, while function 0 counts as the time-out even with
    // no payload.
    c3.feature->processFeatureReport(1, {1, 2, 3});
    EXPECT_EQ(timeouts.heard, 0);
    c3.feature->processFeatureReport(0, {});
    EXPECT_EQ(timeouts.heard, 1);

    core_fixture<devio::Feature00c0DFUControl> c0;
    core_c0_listener cookies;
    cookies.subscribe(c0.feature, devio::immediate_executor());
    // Here function 0 is the write that gets reported, with 0x12 0x34 read high byte first.
    // Function 1 is ignored, though its payload is long enough.
    c0.feature->processUnexpectedResponse(0, 5, {0x12, 0x34});
    c0.feature->processUnexpectedResponse(1, 5, {0x12, 0x34, 0x56});
    EXPECT_EQ(cookies.heard, (std::vector<std::string>{"5 4660"}));
}

// --- 0x0008, 0x0009

TEST(KeepAliveClass, ShortAnswersStoreNothing) {
    core_fixture<devio::Feature0008SwitchAndKeepAlive> f;
    // A short report of three payload bytes: one too few for the range.
    f.device->answer_with([](const Bytes& request) {
        // The helper's report is relabelled as a short one by its id, so its length must be judged
        // by what a short report holds.
        Bytes r = feature_test_device::answer_to(request, {0x00, 0x0A, 0x27});
        r[0] = devio::vexil::short_report_id;
        return r;
    });
    // The markers show that neither limit is written when the answer is too short, not even the
    // one whose bytes did arrive.
    std::uint16_t lo = 7, hi = 7;
    EXPECT_FALSE(f.feature->getTimeoutRange(&lo, &hi));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::CommandResponseTooShort);
    EXPECT_EQ(lo, 7);
    EXPECT_EQ(hi, 7);
    std::uint16_t granted = 0;
    // The same answer is long enough here, because the granted time takes only the first two
    // bytes: 00 0A is 10.
    EXPECT_TRUE(f.feature->keepAlive(0x1234, &granted));
    EXPECT_EQ(granted, 0x000A);
    // Function 1 carries the requested time high byte first, 0x1234 as 12 34. The terminate
    // request below is function 2 without parameters.
    EXPECT_EQ(f.device->sent_reports().back().data,
              (Bytes{0x10, 0xFF, k_core_index, 0x10, 0x12, 0x34}));
    EXPECT_TRUE(f.feature->terminate());
    EXPECT_EQ(f.device->sent_reports().back().data, (Bytes{0x10, 0xFF, k_core_index, 0x20}));
}

TEST(SubdevicesClass, RequestsCarryTheIndexAndAnswersTheirBits) {
    core_fixture<devio::Feature0009Subdevices> f;
    // One answer serves both reads, which take its bytes in opposite roles. GetCount reads the
    // count from byte 0 and the flags from byte 1, where 0xC0 sets bits 6 and 7. GetSubdeviceInfo
    // reads the flags from byte 0 and the info from byte 1.
    f.device->answer_with_payload({0x03, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    std::uint8_t count = 0, info = 0;
    devio::IIFeature0009Subdevices::CountFlags flags;
    ASSERT_TRUE(f.feature->GetCount(&count, &flags));
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(flags.bit6 && flags.bit7);
    devio::IIFeature0009Subdevices::SubdeviceFlags sub;
    ASSERT_TRUE(f.feature->GetSubdeviceInfo(4, &sub, &info));
    // The subdevice index 4 is the only parameter of function 1.
    EXPECT_EQ(f.device->sent_reports().back().data, (Bytes{0x10, 0xFF, k_core_index, 0x10, 4}));
    EXPECT_EQ(info, 0xC0);
    EXPECT_FALSE(sub.bit4 || sub.bit5 || sub.bit6 || sub.bit7) << "byte 0 is 0x03";
    EXPECT_TRUE(f.feature->GetCount(nullptr, nullptr));
    EXPECT_TRUE(f.feature->SendFunction2());
    EXPECT_EQ(f.device->sent_reports().back().data, (Bytes{0x10, 0xFF, k_core_index, 0x20}));
}

// Writes the index followed by one place for each of bits 4 to 7: the bit's digit when set, a dash
// when clear.
struct core_subdevice_listener : devio::Subscriber<devio::IIFeature0009Subdevices::Event> {
    std::vector<std::string> heard;
    void SubDeviceChanged(int index, devio::IIFeature0009Subdevices::SubdeviceFlags f) override {
        heard.push_back(std::to_string(index) + (f.bit4 ? "4" : "-") + (f.bit5 ? "5" : "-") +
                        (f.bit6 ? "6" : "-") + (f.bit7 ? "7" : "-"));
    }
};

TEST(SubdevicesClass, OnlyAChangeNotificationOfTwoBytesIsReported) {
    core_fixture<devio::Feature0009Subdevices> f;
    core_subdevice_listener heard;
    heard.subscribe(f.feature, devio::immediate_executor());
    // 0xA5 is 1010 0101 in binary, so of the upper four bits 5 and 7 are set and the text is
    // 2-5-7. The low four bits are not reported.
    f.feature->processFeatureReport(0, {0x02, 0xA5});
    // The index byte is unsigned: 0xFF arrives as 255, not -1.
    f.feature->processFeatureReport(0, {0xFF, 0x00});
    // Neither of the last two is heard: the first has the wrong function number, the second lacks
    // the flags byte.
    f.feature->processFeatureReport(1, {0x02, 0xA5});
    f.feature->processFeatureReport(0, {0x02});
    EXPECT_EQ(heard.heard, (std::vector<std::string>{"2-5-7", "255----"}));
}

} // namespace
