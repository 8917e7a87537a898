// Feature 0x4540 on the simulator and against a scripted device: the layout code as the device
// gives it, and the answers that leave the caller's value alone.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "devio/core/get_feature.h"
#include "devio/features/feature_4540_kb_layout.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/last_error.h"
#include "ombi/platform/clock.h"
#include "support/feature_test_device.h"
#include "support/sim_device.h"

namespace {

using devio::Byte;
using devio::Cached;
using devio::ErrorCode;
using devio::Feature4540KBLayout;
using devio::IFeature4540KBLayout;
using devio::testing::feature_test_device;
using Bytes = std::vector<Byte>;

// Each code gets its own clock, description and simulated device, so an answer cached for one code
// cannot serve the next. The codes are the two ends of a byte and one between: 0, 18 and 255.
TEST(KeyboardLayoutOnSimulator, TheCodeOfTheDescription) {
    for (int code : {0x00, 0x12, 0xFF}) {
        SCOPED_TRACE(code);
        ombi::platform::manual_clock clock;
        ombi::sim::device_description d = devio::testing::sim_description("named_keyboard.json");
        // Set before the rig is built, because the rig is constructed from this description.
        d.keyboard_layout = static_cast<std::uint8_t>(code);
        devio::testing::sim_device_rig rig(clock, d, "sim:keys");
        auto layout = devio::get_feature<IFeature4540KBLayout>(*rig.device);
        ASSERT_TRUE(layout) << devio::get_last_error().to_string();
        // None of the codes is -1, so a call that returned true without writing would fail the
        // comparison.
        std::int32_t value = -1;
        ASSERT_TRUE(layout->GetKeyboardLayout(&value));
        // Zero-extended: 0xFF is 255, never -1.
        EXPECT_EQ(value, code);
        // Asked again, the device's response cache may answer.
        EXPECT_TRUE(layout->GetKeyboardLayout(&value));
        EXPECT_EQ(value, code);
    }
}

TEST(KeyboardLayoutOnSimulator, AKeyboardWithoutTheFeatureHasNone) {
    ombi::platform::manual_clock clock;
    devio::testing::sim_device_rig rig(clock, devio::testing::sim_description("keyboard.json"),
                                       "sim:keys");
    EXPECT_FALSE(devio::get_feature<IFeature4540KBLayout>(*rig.device));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::FeatureNotPresent);
}

// Each row scripts one reply and names the return value, the number left in the caller's variable
// and the last error. Failing rows expect -7, the number put there before the call.
TEST(KeyboardLayoutAnswers, TheCallerKeepsItsValueOnEveryFailure) {
    struct row {
        const char* what;
        std::function<Bytes(const Bytes&)> reply;
        bool ok;
        int layout;
        ErrorCode error;
    };
    // The shortest answer a device sends is a short report: three payload bytes.
    auto payload = [](Bytes p) {
        return [p](const Bytes& r) { return feature_test_device::answer_to(r, p); };
    };
    // Only the first byte holds 5, so a decoder reading another byte would give 0x77, which is
    // 119.
    Bytes sixteen(16, 0x77);
    sixteen[0] = 0x05;
    const row rows[] = {
        {"one byte", payload({0x05, 0, 0}), true, 5, ErrorCode::Success},
        {"later bytes are ignored", payload(sixteen), true, 5, ErrorCode::Success},
        {"zero is a layout", payload({0x00, 0, 0}), true, 0, ErrorCode::Success},
        {"the head alone", [](const Bytes& r) { return Bytes(r.begin(), r.begin() + 4); }, false,
         -7, ErrorCode::CommandResponseTooShort},
        {"the answer of another function",
         [](const Bytes& r) {
             // The fourth byte of the head holds the function number in its high nibble, so adding
             // 0x10 turns function 0 into function 1 and keeps the low nibble. The payload alone
             // would decode to 5, so the row fails on the head.
             Bytes a = feature_test_device::answer_to(r, {0x05, 0, 0});
             a[3] = static_cast<Byte>(a[3] + 0x10);
             return a;
         },
         false, -7, ErrorCode::Failure},
        {"no answer", [](const Bytes&) -> Bytes { throw devio::DevioExceptionNoResponse(); }, false,
         -7, ErrorCode::NoResponse},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        auto device = std::make_shared<feature_test_device>();
        device->answer_with(r.reply);
        auto feature =
            std::make_shared<Feature4540KBLayout>(0x4540, 9, device, devio::ProtocolVexil20);
        std::int32_t layout = -7;
        // Cleared for each row, so that an error left by the row before cannot pass for this
        // one's.
        devio::set_last_error(ErrorCode::Success);
        EXPECT_EQ(feature->GetKeyboardLayout(&layout), r.ok);
        EXPECT_EQ(layout, r.layout);
        EXPECT_EQ(devio::get_last_error().code(), r.error);
        const auto sent = device->sent_reports();
        // Has to end the test when it fails, as sent[0] is read below. One report on the failing
        // rows too means that a bad answer is not asked for again.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].cached, Cached::Yes);
        // Function 0 without parameters.
        EXPECT_EQ(sent[0].data.size(), 4u);
        EXPECT_EQ(sent[0].data[3] >> 4, 0);
    }
}

TEST(KeyboardLayoutAnswers, ANullTargetAndAGoneDeviceSendNothing) {
    auto device = std::make_shared<feature_test_device>();
    device->answer_with_payload({0x05, 0, 0});
    auto feature = std::make_shared<Feature4540KBLayout>(0x4540, 9, device, devio::ProtocolVexil20);
    EXPECT_FALSE(feature->GetKeyboardLayout(nullptr));
    EXPECT_TRUE(device->sent_reports().empty());

    // The test held the last owning pointer: DeviceRemoved below shows that the feature does not
    // keep its device alive.
    device.reset();
    std::int32_t layout = -7;
    EXPECT_FALSE(feature->GetKeyboardLayout(&layout));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::DeviceRemoved);
    EXPECT_EQ(layout, -7);
}

TEST(KeyboardLayoutAnswers, AReportOfTheDeviceChangesNothing) {
    auto device = std::make_shared<feature_test_device>();
    device->answer_with_payload({0x05, 0, 0});
    auto feature = std::make_shared<Feature4540KBLayout>(0x4540, 9, device, devio::ProtocolVexil20);
    // Both calls push sixteen bytes of 0x09 into the feature. The read below must still send one
    // request and return the device's 5, so pushed bytes are neither kept as the layout nor taken
    // as an answer.
    feature->processFeatureReport(0, Bytes(16, 0x09));
    feature->processUnexpectedResponse(0, 3, Bytes(16, 0x09));
    std::int32_t layout = -1;
    ASSERT_TRUE(feature->GetKeyboardLayout(&layout));
    EXPECT_EQ(layout, 5);
    EXPECT_EQ(device->sent_reports().size(), 1u);
}

} // namespace
