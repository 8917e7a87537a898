// Halcyn prepairing (0x1816), presenter control (0x1A00) and out-of-box state (0x1805) on a
// scripted device.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/features/feature_1805_oob_state.h"
#include "devio/features/feature_1816_halcyn_prepairing.h"
#include "devio/features/feature_1a00_presenter_control.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/last_error.h"
#include "support/byte_parts.h"
#include "support/feature_test_device.h"
#include "support/request_outcome.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::Byte;
using devio::ErrorCode;
using devio::testing::failure_of;
using devio::testing::feature_test_device;
using devio::testing::padded;
using Bytes = std::vector<Byte>;

// GoogleTest builds a new fixture for each test, so no sent report or scripted answer carries
// over. The device must stay the first member, because the initialisers of the three features use
// it. Their indexes 2, 3 and 4 appear as the third byte of each report, which shows who sent it.
class DeviceSideFeatureTest : public ::testing::Test {
protected:
    std::shared_ptr<feature_test_device> device = std::make_shared<feature_test_device>();
    std::shared_ptr<devio::Feature1816HalcynPrepairing> prepairing =
        std::make_shared<devio::Feature1816HalcynPrepairing>(0x1816, 2, device,
                                                             devio::ProtocolVexil20);
    std::shared_ptr<devio::Feature1A00PresenterControl> presenter =
        std::make_shared<devio::Feature1A00PresenterControl>(0x1A00, 3, device,
                                                             devio::ProtocolVexil20);
    std::shared_ptr<devio::Feature1805OOBState> oob =
        std::make_shared<devio::Feature1805OOBState>(0x1805, 4, device, devio::ProtocolVexil20);

    // Valid only after something was sent, as back() on an empty list is undefined.
    Bytes last_sent() const { return device->sent_data().back(); }
};

TEST_F(DeviceSideFeatureTest, PrepairingBlocksPassUnchanged) {
    struct prepairing_row {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; their auto&
        // becomes the interface type, so each call goes through the interface.
        devio::future<void> (*call)(devio::IFeature1816HalcynPrepairing&);
        Bytes report;
    };
    // The fourth byte carries the function in its high nibble: 0 for control, the block's own
    // number for blocks 1 to 5, and 6 for the record. Up to three parameter bytes travel in report
    // 0x10, four or more in 0x11. No padding is added, so an empty block ends after the header.
    const prepairing_row rows[] = {
        {"control",
         [](auto& f) { return f.SetControlAsync(0xA1, 0xB2); },
         {0x10, 0xFF, 2, 0x0A, 0xA1, 0xB2}},
        {"empty block 3", [](auto& f) { return f.SetBlock3Async({}); }, {0x10, 0xFF, 2, 0x3A}},
        {"block 1",
         [](auto& f) {
             return f.SetBlock1Async({1, 2, 3, 4});
         },
         {0x11, 0xFF, 2, 0x1A, 1, 2, 3, 4}},
        {"block 2", [](auto& f) { return f.SetBlock2Async({9}); }, {0x10, 0xFF, 2, 0x2A, 9}},
        {"block 4",
         [](auto& f) {
             return f.SetBlock4Async({7, 7});
         },
         {0x10, 0xFF, 2, 0x4A, 7, 7}},
        {"block 5", [](auto& f) { return f.SetBlock5Async(Bytes(16, 0x55)); },
         devio::testing::cat({{0x11, 0xFF, 2, 0x5A}, Bytes(16, 0x55)})},
        {"record",
         [](auto& f) {
             return f.SetPrepairingDataAsync({0x05, {0x10, 0x20}});
         },
         {0x10, 0xFF, 2, 0x6A, 0x05, 0x10, 0x20}},
        {"record without data",
         [](auto& f) {
             return f.SetPrepairingDataAsync({0x05, {}});
         },
         {0x10, 0xFF, 2, 0x6A, 0x05}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(failure_of(row.call(*prepairing)), ErrorCode::Success);
        EXPECT_EQ(last_sent(), row.report);
        // Each of these writes must be marked as not cached, so that it really goes to the device.
        EXPECT_EQ(device->sent_reports().back().cached, devio::Cached::No);
    }
}

TEST_F(DeviceSideFeatureTest, PrepairingRecordReadsShortAnswersAsZeros) {
    // Byte 0 is the selector and the values 0 to 0x0E fill the other 15 places, so a full answer
    // has no room for padding.
    Bytes sixteen{0x07};
    for (Byte b = 0; b <= 0x0E; ++b)
        sixteen.push_back(b);
    device->answer_with_payload(sixteen);
    devio::PrepairingData got = prepairing->GetPrepairingDataAsync(0x07).get();
    EXPECT_EQ(last_sent(), (Bytes{0x10, 0xFF, 2, 0x7A, 0x07}));
    EXPECT_EQ(got.selector, 7);
    EXPECT_EQ(got.data, Bytes(sixteen.begin() + 1, sixteen.end()));

    device->answer_with_payload({0x03, 0xAA, 0xBB});
    got = prepairing->GetPrepairingDataAsync(0x03).get();
    EXPECT_EQ(got.selector, 3);
    // Two data bytes came after the selector, and 13 zeros bring the data to its fixed 15 bytes.
    EXPECT_EQ(got.data, devio::testing::cat({{0xAA, 0xBB}, Bytes(13, 0)}));
}

TEST_F(DeviceSideFeatureTest, PrepairingErrorsStayInTheFuture) {
    // The return type has to be written out: a lambda that only throws would otherwise be deduced
    // as returning void.
    device->answer_with(
        [](const Bytes&) -> Bytes { throw devio::DevioExceptionVxl20InvalidArgument(); });
    // Cleared first, so that the last check proves that the failed asynchronous calls left the
    // last error alone.
    devio::set_last_error(ErrorCode::Success);
    EXPECT_EQ(failure_of(prepairing->SetBlock1Async({1})), ErrorCode::Vxl20InvalidArgument);
    EXPECT_EQ(failure_of(prepairing->GetPrepairingDataAsync(1)), ErrorCode::Vxl20InvalidArgument);
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::Success);
}

TEST_F(DeviceSideFeatureTest, PresenterValueAndParameters) {
    std::uint16_t value = 0;
    device->answer_with_payload(padded({0xFF, 0x00}));
    ASSERT_TRUE(presenter->GetValue(&value));
    EXPECT_EQ(value, 0xFF00);
    EXPECT_EQ(last_sent(), (Bytes{0x10, 0xFF, 3, 0x0A, 0x00}));
    // A null output pointer is accepted, and the call still reports success.
    EXPECT_TRUE(presenter->GetValue(nullptr));

    ASSERT_TRUE(presenter->SetValue(0x0102, 3));
    EXPECT_EQ(last_sent(), (Bytes{0x10, 0xFF, 3, 0x1A, 0x01, 0x02, 0x03}));
    // Nine arguments become eleven bytes, because the third and the fifth are 16 bits wide and go
    // out high byte first. That is too long for report 0x10.
    ASSERT_TRUE(presenter->SetParameters(1, 2, 0x0304, 5, 0x0607, 8, 9, 10, 11));
    EXPECT_EQ(last_sent(), (Bytes{0x11, 0xFF, 3, 0x2A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

    // The odd start value of i reveals whether the call writes to it.
    std::uint8_t b = 0, d = 0, f = 0, g = 0, h = 0, i = 0x77;
    std::uint16_t c = 0, e = 0;
    // Nine bytes are enough: they fill everything up to h = 10. The tenth, meant for i, is absent,
    // so i keeps 0x77 and the call still succeeds.
    device->answer_with_payload({2, 3, 4, 5, 6, 7, 8, 9, 10});
    ASSERT_TRUE(presenter->GetParameters(&b, &c, &d, &e, &f, &g, &h, &i));
    EXPECT_EQ(last_sent(), (Bytes{0x10, 0xFF, 3, 0x3A, 0x00}));
    EXPECT_EQ(Bytes({b, d, f, g, h}), (Bytes{2, 5, 8, 9, 10}));
    EXPECT_EQ(c, 0x0304);
    EXPECT_EQ(e, 0x0607);
    EXPECT_EQ(i, 0x77);
    device->answer_with_payload(padded({2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    // Each output may be null on its own; i is still taken from byte 9 of the answer.
    ASSERT_TRUE(presenter->GetParameters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, &i));
    EXPECT_EQ(i, 11);

    device->answer_with_payload({2, 3, 4, 5, 6, 7, 8, 9});
    // Reset so that a partial result would show: with eight bytes the call must fail before it
    // stores the 2 from the first byte.
    b = 0;
    EXPECT_FALSE(presenter->GetParameters(&b, &c, &d, &e, &f, &g, &h, &i));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::CommandResponseTooShort);
    EXPECT_EQ(b, 0);
}

TEST_F(DeviceSideFeatureTest, OobStateLogsOnlyItsSuccess) {
    devio::testing::xlog_line_capture log;
    device->answer_with_payload(padded({}));
    oob->SetOobState();
    EXPECT_EQ(last_sent(), (Bytes{0x10, 0xFF, 4, 0x0A}));
    EXPECT_EQ(log.lines_containing("Feature1805OOBState::SetOobState()").size(), 1u);

    device->answer_with([](const Bytes&) -> Bytes { throw devio::DevioExceptionNoResponse(); });
    // The exception does not reach the caller; the failure can be seen only in the last error.
    oob->SetOobState();
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::NoResponse);
    // Still one line, the one from the first call, so the failed call logged nothing under this
    // name.
    EXPECT_EQ(log.lines_containing("Feature1805OOBState::SetOobState()").size(), 1u);
}

} // namespace
