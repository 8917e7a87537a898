// The LED state (0x18A1) and RF test (0x1890) features on a scripted device: what each
// operation sends, the refusals that send nothing, and how answers are read.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devio/features/feature_1890_rf_test.h"
#include "devio/features/feature_18a1_led_state.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/last_error.h"
#include "support/byte_parts.h"
#include "support/feature_test_device.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::Byte;
using devio::ErrorCode;
using devio::testing::feature_test_device;
using devio::testing::padded;
using Bytes = std::vector<Byte>;
using LedFlags = devio::IFeature18A1LEDState::LEDStateFlags;

// Both features share one scripted device, so the third byte of a report tells who sent it: 4 for
// the LED state, 7 for the RF test. The fourth byte carries the function number in its high half
// and 0xA in its low half, so 0x1A is function 1.
class LedRfFeatureTest : public ::testing::Test {
protected:
    std::shared_ptr<feature_test_device> device = std::make_shared<feature_test_device>();
    std::shared_ptr<devio::Feature18A1LEDState> led =
        std::make_shared<devio::Feature18A1LEDState>(0x18A1, 4, device, devio::ProtocolVexil20);
    std::shared_ptr<devio::Feature1890RfTest> rf =
        std::make_shared<devio::Feature1890RfTest>(0x1890, 7, device, devio::ProtocolVexil20);

    // back() on an empty vector is undefined, so a test calls this only after an operation that
    // has sent a report.
    Bytes last_sent() const { return device->sent_data().back(); }
};

TEST_F(LedRfFeatureTest, LedReadsKeepTheFlagsOnFailure) {
    LedFlags flags;
    // Flags 3 and 20 are set beforehand for two checks: the good read must turn flag 20 off, as it
    // overwrites old values instead of adding to them, and the failed reads below must leave both
    // on.
    flags.flag[3] = true;
    flags.flag[20] = true;
    const LedFlags before = flags;

    // 0x3F turns on flags 0 to 5, byte 1 is ignored despite its 0xFF, bit 0 of byte 2 is flag 6
    // and bit 7 of byte 3 is flag 21: hence the condition in the loop.
    device->answer_with_payload(padded({0x3F, 0xFF, 0x01, 0x80, 0x00}));
    ASSERT_TRUE(led->GetLEDState(&flags));
    EXPECT_EQ(last_sent(), (Bytes{0x10, 0xFF, 4, 0x1A}));
    for (std::size_t n = 0; n < 30; ++n)
        EXPECT_EQ(flags.flag[n], n <= 6 || n == 21) << n;
    // A null output is accepted: the request still goes out and the call still succeeds.
    ASSERT_TRUE(led->GetLEDStateInfo(nullptr));
    EXPECT_EQ(last_sent(), (Bytes{0x10, 0xFF, 4, 0x0A}));

    flags = before;
    // Passed without padded(), since filling the payload up would supply the missing fifth byte
    // and turn this into a good read.
    device->answer_with_payload({0x3F, 0xFF, 0x01, 0x80});
    EXPECT_FALSE(led->GetLEDState(&flags));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::CommandResponseTooShort);
    EXPECT_EQ(flags.flag, before.flag);

    // An exception raised while sending must not leave the feature: it becomes a false return and
    // the matching last error.
    device->answer_with([](const Bytes&) -> Bytes { throw devio::DevioExceptionDeviceRemoved(); });
    EXPECT_FALSE(led->GetLEDStateInfo(&flags));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::DeviceRemoved);
    EXPECT_EQ(flags.flag, before.flag);
}

TEST_F(LedRfFeatureTest, LedWriteSendsTheReadFlagBytesWithByteOneZero) {
    LedFlags flags;
    // The top two bits of 0xFF are dropped on the way through, leaving 0x3F, and 0xAB in byte 1
    // comes back as zero. The other three bytes hold eight flags each and survive unchanged.
    device->answer_with_payload(padded({0xFF, 0xAB, 0x5A, 0xC3, 0x7E}));
    ASSERT_TRUE(led->GetLEDState(&flags));
    ASSERT_TRUE(led->SetLEDState(flags));
    EXPECT_EQ(last_sent(), (Bytes{0x11, 0xFF, 4, 0x2A, 0x3F, 0x00, 0x5A, 0xC3, 0x7E}));
}

// One RF operation with its arguments, as a row calls it.
using rf_call = std::function<bool(devio::IFeature1890RfTest&)>;

struct rf_refusal_row {
    const char* what;
    rf_call call;
    const char* line; // the one level-0 line written
    ErrorCode error;  // the last error left
};

TEST_F(LedRfFeatureTest, RfRefusalsSendNothing) {
    // Some rows fix the order of the checks by breaking two limits at once: channel 100 with power
    // 0x10 reports the channel, and a sweep from 79 to 80 reports channelmin. Power 0x10F has an
    // acceptable low byte, 0x0F, and is still refused, so the whole value is tested before
    // narrowing.
    const rf_refusal_row rows[] = {
        {"channel 79", [](auto& f) { return f.RFTxCW(79, 0x0F, 1, 2, 3); },
         "Invalid channel, it should be: 0 < channel < 78", ErrorCode::Success},
        {"power 0x10", [](auto& f) { return f.RFRxContinuous(5, 0x10, 1, 2, 3); },
         "Invalid power, 0x10 should never be used", ErrorCode::Success},
        {"channel before power", [](auto& f) { return f.RFRxContinuous(100, 0x10, 1, 2, 3); },
         "Invalid channel, it should be: 0 < channel < 78", ErrorCode::Success},
        {"tx sweep channelmax", [](auto& f) { return f.SetRfTxCWSweep(2, 80, 0x0F, 1, 2, 3, 4); },
         "Invalid channelmax, it should be: 0 < channelmax < 78", ErrorCode::Success},
        {"tx sweep channelmin", [](auto& f) { return f.SetRfTxCWSweep(79, 80, 0x0F, 1, 2, 3, 4); },
         "Invalid channelmin, it should be: 0 < channelmin < 78", ErrorCode::Success},
        {"rx sweep channelMin",
         [](auto& f) { return f.SetRfRxContinuousSweep(90, 3, 0x0F, 1, 2, 3, 4); },
         "Invalid channelMin, it should be: 0 < channelMin < 78", ErrorCode::Success},
        {"rx sweep channelMax",
         [](auto& f) { return f.SetRfRxContinuousSweep(3, 0xFFFFFFFF, 0x0F, 1, 2, 3, 4); },
         "Invalid channelMax, it should be: 0 < channelMax < 78", ErrorCode::Success},
        {"periodic channel",
         [](auto& f) { return f.RFSendPeriodicMsg(1, 2, 200, 3, 4, 5, 6, 7, 8, nullptr); },
         "Invalid channel, it should be: 0 < channel < 78", ErrorCode::Success},
        {"no-ack power",
         [](auto& f) { return f.RFSendPeriodicMsgNoAck(1, 2, 3, 0x10, 4, 5, 6, 7, 8); },
         "Invalid power, 0x10 should never be used", ErrorCode::Success},
        {"receive channel", [](auto& f) { return f.RFReceivePeriodicMsg(1, 2, 79, 3, 4, 5, 6); },
         "Invalid channel, it should be: 0 < channel < 78", ErrorCode::Success},
        // Only the power's low byte goes out: 0x110 would reach the device as 0x10.
        {"power 0x110", [](auto& f) { return f.RFTxCW(5, 0x110, 1, 2, 3); },
         "Invalid power 0x110, it should fit in one byte", ErrorCode::Vxl20InvalidArgument},
        {"power 0x10F", [](auto& f) { return f.SetRfTxCWSweep(1, 2, 0x10F, 1, 2, 3, 4); },
         "Invalid power 0x10f, it should fit in one byte", ErrorCode::Vxl20InvalidArgument},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A new capture for each row keeps the count of one line below to this row's call.
        devio::testing::xlog_line_capture log;
        // Reset before the call, or a row expecting Success would see the code an earlier call
        // left.
        devio::set_last_error(ErrorCode::Success);
        const std::size_t sent = device->sent_reports().size();
        const int configured = device->set_configured_calls;
        EXPECT_FALSE(row.call(*rf));
        EXPECT_EQ(device->sent_reports().size(), sent);
        EXPECT_EQ(device->set_configured_calls, configured);
        EXPECT_EQ(devio::get_last_error().code(), row.error);
        const auto lines = log.lines_containing("Feature1890RfTest::");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(row.line), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].rfind("ERROR", 0), 0u) << lines[0];
    }
}

struct rf_send_row {
    const char* what;
    rf_call call;
    Bytes report;
};

TEST_F(LedRfFeatureTest, RfBlocksGoLongAfterConfiguring) {
    device->answer_with_payload(padded({0x01, 0xF4}));
    // Multi-byte arguments go out high byte first: 0x0102 becomes 01 02. The 16-bit value sits in
    // a different place from block to block, third in the continuous wave and last in the sweep.
    const rf_send_row rows[] = {
        {"continuous wave at the top channel",
         [](auto& f) { return f.RFTxCW(77, 0x0F, 0x0102, 3, 4); },
         {0x11, 0xFF, 7, 0x1A, 0x4D, 0x0F, 0x01, 0x02, 3, 4}},
        {"channel 78 and channel 0 pass",
         [](auto& f) { return f.SetRfRxContinuousSweep(0, 78, 0x11, 1, 2, 3, 0x0405); },
         {0x11, 0xFF, 7, 0x4A, 0, 78, 0x11, 1, 2, 3, 0x04, 0x05}},
        {"no-ack periodic",
         [](auto& f) {
             return f.RFSendPeriodicMsgNoAck(0x00010203, 9, 10, 11, 12, 13, 0x0405, 14, 15);
         },
         {0x11, 0xFF, 7, 0x5A, 0, 1, 2, 3, 9, 10, 11, 12, 13, 4, 5, 14, 15}},
        {"receive periodic",
         [](auto& f) { return f.RFReceivePeriodicMsg(0xA0B0C0D0, 1, 2, 3, 4, 0x0506, 7); },
         {0x11, 0xFF, 7, 0x6A, 0xA0, 0xB0, 0xC0, 0xD0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const int configured = device->set_configured_calls;
        EXPECT_TRUE(row.call(*rf));
        // One more configuring call for each operation: the feature does not rely on an earlier
        // row having configured the device already.
        EXPECT_EQ(device->set_configured_calls, configured + 1);
        EXPECT_EQ(last_sent(), row.report);
    }
}

TEST_F(LedRfFeatureTest, RfPeriodicMessageAnswer) {
    std::uint32_t answer = 0;
    device->answer_with_payload(padded({0x01, 0xF4}));
    ASSERT_TRUE(rf->RFSendPeriodicMsg(0x00010203, 1, 2, 3, 4, 5, 0x0405, 6, 7, &answer));
    EXPECT_EQ(answer, 500u);
    EXPECT_EQ(last_sent(), (Bytes{0x11, 0xFF, 7, 0x0A, 0, 1, 2, 3, 1, 2, 3, 4, 5, 4, 5, 6, 7}));

    // A value the short answer could not produce, to show that a refused one-byte answer leaves
    // the output alone.
    answer = 9;
    device->answer_with_payload({0x01});
    EXPECT_FALSE(rf->RFSendPeriodicMsg(0, 1, 2, 3, 4, 5, 6, 7, 8, &answer));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::CommandResponseTooShort);
    EXPECT_EQ(answer, 9u);
}

TEST_F(LedRfFeatureTest, RfNothingGoesOutWhenConfiguringFails) {
    // The capture spans both halves of the test, so the single "sendFeatureCommand failed" line at
    // the end also proves that the two calls stopped at configuring never got as far as sending.
    devio::testing::xlog_line_capture log;
    device->set_configured_result = false;
    EXPECT_FALSE(rf->RFTxCW(5, 1, 2, 3, 4));
    EXPECT_FALSE(rf->RFSendPeriodicMsg(0, 1, 2, 3, 4, 5, 6, 7, 8, nullptr));
    EXPECT_TRUE(device->sent_reports().empty());
    EXPECT_EQ(log.lines_containing("set_configured failed").size(), 2u);

    device->set_configured_result = true;
    // Configuring works again, so the failure now comes from the write itself, and the exception
    // ends as false plus a log line.
    device->answer_with([](const Bytes&) -> Bytes { throw devio::DevioExceptionWriteTimeout(); });
    EXPECT_FALSE(rf->RFTxCW(5, 1, 2, 3, 4));
    EXPECT_EQ(log.lines_containing("sendFeatureCommand failed").size(), 1u);
}

} // namespace
