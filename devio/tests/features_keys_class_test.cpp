// The keyboard classes (0x40A0 ... 0x4600, 0x40A3) over a scripted device where the rig cannot
// reach: refusals before anything is sent, payloads of exact lengths, short notifications
// and the log lines the classes write.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devio/features/feature_40a2_fn_inversion.h"
#include "devio/features/feature_40a3_fn_inversion.h"
#include "devio/features/feature_4220_lock_key_state.h"
#include "devio/features/feature_4521_disable_keys.h"
#include "devio/features/feature_4530_dual_platform.h"
#include "devio/features/feature_4531_multi_platform.h"
#include "devio/features/feature_4600_rundel.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "support/byte_parts.h"
#include "support/feature_test_device.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::Byte;
using devio::ErrorCode;
using devio::testing::feature_test_device;
using devio::testing::padded;
using keys_class_bytes = std::vector<Byte>;

// One scripted device serves all seven classes, so a test sets the next answer on the device and
// then calls whichever class it wants. Googletest builds the fixture anew for each test, so
// scripted answers, sent reports and counters do not carry over.
struct KeysFeatureClasses : ::testing::Test {
    template <class T>
    std::shared_ptr<T> make(int id) {
        return std::make_shared<T>(id, 3, device, devio::ProtocolVexil20);
    }

    // Must stay above the features: members are initialised in declaration order, and make passes
    // this pointer to each of them.
    std::shared_ptr<feature_test_device> device = std::make_shared<feature_test_device>();
    std::shared_ptr<devio::Feature40A2FnInversion> fn2 =
        make<devio::Feature40A2FnInversion>(0x40A2);
    std::shared_ptr<devio::Feature40A3FnInversion> fn3 =
        make<devio::Feature40A3FnInversion>(0x40A3);
    std::shared_ptr<devio::Feature4220LockKeyState> lock =
        make<devio::Feature4220LockKeyState>(0x4220);
    std::shared_ptr<devio::Feature4521DisableKeys> keys =
        make<devio::Feature4521DisableKeys>(0x4521);
    std::shared_ptr<devio::Feature4530DualPlatform> dual =
        make<devio::Feature4530DualPlatform>(0x4530);
    std::shared_ptr<devio::Feature4531MultiPlatform> multi =
        make<devio::Feature4531MultiPlatform>(0x4531);
    std::shared_ptr<devio::Feature4600Rundel> dial = make<devio::Feature4600Rundel>(0x4600);
};

// The setters that change a device setting put the device into its configured state first;
// when that fails the device is not asked.
TEST_F(KeysFeatureClasses, SettersSendNothingWhenTheDeviceCannotBeConfigured) {
    struct row {
        const char* what;
        const char* function;
        std::function<bool(KeysFeatureClasses&)> call;
    };
    const row rows[] = {
        {"40A2", "Feature40A2FnInversion::SetGlobalFnInversion",
         [](auto& t) { return t.fn2->SetGlobalFnInversion(1); }},
        {"4521", "Feature4521DisableKeys::SetDisabledKeys",
         [](auto& t) { return t.keys->SetDisabledKeys(true, false, false, false, false); }},
        {"4600", "Feature4600Rundel::SetMode",
         [](auto& t) {
             devio::IIFeature4600Rundel::RundelMode mode;
             return t.dial->SetMode(mode);
         }},
    };
    device->set_configured_result = false;
    // A full answer is ready, so a setter that carried on after the failed configuration could
    // succeed and be caught by the checks below.
    device->answer_with_payload(padded({}));
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Built inside the loop so that each row sees its own lines; with one capture for the
        // whole table the second row would count two.
        devio::testing::xlog_line_capture log;
        // The device is shared by the rows, so its counter keeps growing; comparing with the value
        // before the call proves exactly one attempt per row.
        const int calls = device->set_configured_calls;
        EXPECT_FALSE(r.call(*this));
        EXPECT_EQ(device->set_configured_calls, calls + 1);
        EXPECT_TRUE(device->sent_data().empty());
        const auto lines = log.lines_containing("set_configured failed");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(r.function), std::string::npos) << lines[0];
    }
}

// For the 0x4531 answers, the payload one byte short comes first and the full one second. The
// caller's variable still holds its old value when the refusal is checked, and the later success
// shows that the length was what mattered.
TEST_F(KeysFeatureClasses, ExactLengthsOfAnswers) {
    devio::testing::xlog_line_capture log;
    // Four bytes are the state record; a three-byte payload is none.
    device->answer_with_payload({0, 0, 0});
    EXPECT_FALSE(fn3->SetGlobalFnInversion(1, 0));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::CommandResponseTooShort);
    EXPECT_EQ(log.lines_containing("sendFeatureCommand failed, CommandResponseTooShort").size(),
              1u);

    std::int32_t mask = 7;
    // Six bytes, where the layout needs seven. The first two already hold a complete mask of 5,
    // yet the caller keeps 7: nothing is written out of a partly received record.
    device->answer_with_payload({0x00, 0x05, 1, 2, 3, 4});
    EXPECT_FALSE(multi->GetFeatureInfos(&mask, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::CommandResponseTooShort);
    EXPECT_EQ(mask, 7);
    // The mask is the first two bytes, high byte first, so 0x00 and 0x05 give 5. The null outputs
    // are skipped without failing the call.
    device->answer_with_payload(padded({0x00, 0x05, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(multi->GetFeatureInfos(&mask, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(mask, 5);

    // Three marker bytes show that a refused answer neither clears nor resizes the vector; an
    // accepted one replaces them with the sixteen bytes.
    std::vector<Byte> descriptor = {1, 2, 3};
    device->answer_with_payload(keys_class_bytes(15, 0xAB));
    EXPECT_FALSE(multi->GetPlatformDescriptor(1, &descriptor));
    EXPECT_EQ(descriptor, (keys_class_bytes{1, 2, 3}));
    device->answer_with_payload(keys_class_bytes(16, 0xAB));
    EXPECT_TRUE(multi->GetPlatformDescriptor(1, &descriptor));
    EXPECT_EQ(descriptor, keys_class_bytes(16, 0xAB));

    // The dial's answers are taken short, the missing bytes as 0.
    devio::IIFeature4600Rundel::RundelInfo info;
    // 0x21 has bits 0 and 5 set, 0x09 has bits 0 and 3. The third byte is the high half of word2
    // and its missing low half counts as 0, which gives 0x0100; word4 is missing altogether.
    device->answer_with_payload({0x21, 0x09, 0x01});
    ASSERT_TRUE(dial->GetInfo(info));
    EXPECT_TRUE(info.byte0Bit0 && info.byte0Bit5 && info.byte1Bit0 && info.byte1Bit3);
    EXPECT_FALSE(info.byte0Bit1 || info.byte1Bit1);
    EXPECT_EQ(info.word2, 0x0100u);
    EXPECT_EQ(info.word4, 0u);
}

// The texts are matched as substrings, odd spacing and commas included, so a change in a class's
// log format must be made here too. One capture spans the test, which works because no two
// expected texts match the same line.
TEST_F(KeysFeatureClasses, LogLines) {
    devio::testing::xlog_line_capture log;
    device->answer_with_payload(padded({0x05}));
    // With a null output the value is still read and logged; there is just nowhere to store it.
    ASSERT_TRUE(lock->GetLockState(nullptr));
    EXPECT_EQ(log.lines_containing("Feature4220LockKeyState::GetLockState(*lockStates = 5)").size(),
              1u);

    // The device's answer is shown, not the argument.
    device->answer_with_payload(padded({0x01}));
    ASSERT_TRUE(dual->SetPlatform(2));
    EXPECT_EQ(log.lines_containing("Feature4530DualPlatform::SetPlatform(*platform = 1)").size(),
              1u);
    ASSERT_TRUE(dual->GetPlatform(nullptr));
    EXPECT_EQ(log.lines_containing("Feature4530DualPlatform::GetPlatform(*platform = 1, )").size(),
              1u);

    std::int32_t mask = 0;
    // The first two bytes form 0x8001. The log shows it unsigned as 32769, while the caller gets
    // it as a signed 16-bit number: 32769 - 65536 = -32767.
    device->answer_with_payload(padded({0x80, 0x01, 2, 3, 4, 1, 2}));
    ASSERT_TRUE(multi->GetFeatureInfos(&mask, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(mask, -32767);
    EXPECT_EQ(log.lines_containing("GetFeatureInfos(*capabilityMask = 32769, numPlatforms = 2 "
                                   "numPlatformDescr=3 numHosts=4 currentHost=1 "
                                   "currentHostPlatform=2  )")
                  .size(),
              1u);

    dial->processUnexpectedResponse(1, 3, padded({1, 2, 3, 4, 5}));
    EXPECT_EQ(
        log.lines_containing("Feature4600Rundel::onUnexpectedResponse(func=1, swid=0x3)").size(),
        1u);
}

// A single counter is enough for five event types, since each row drives one class and the count
// is cleared before it.
struct keys_heard : devio::Subscriber<devio::IIFeature40A3FnInversion::Report>,
                    devio::Subscriber<devio::IIFeature4220LockKeyState::Report>,
                    devio::Subscriber<devio::IIFeature4530DualPlatform::Report>,
                    devio::Subscriber<devio::IIFeature4531MultiPlatform::Report>,
                    devio::Subscriber<devio::IIFeature4600Rundel::RundelEvent> {
    int count = 0;
    void onFLockChange(std::int16_t, bool, bool, int) override { ++count; }
    void onLockKeyChange(std::int16_t) override { ++count; }
    void onPlatformChangeEvent(std::int16_t) override { ++count; }
    void onPlatformChangeEvent(std::int16_t, std::int16_t, std::int16_t) override { ++count; }
    void onRundelEvent(devio::IIFeature4600Rundel::RundelEventData) override { ++count; }
};

// The device core pads every notification, but what reaches a class is outside input: a
// payload shorter than its layout produces nothing.
TEST_F(KeysFeatureClasses, ShortNotifications) {
    keys_heard heard;
    // The count is read as soon as processFeatureReport returns, so the callbacks have to run
    // inside that call and not later on another thread.
    const auto e = devio::immediate_executor();
    // Five bases each bring a subscribe, so a plain call would be ambiguous; the qualified name
    // picks the event type.
    heard.devio::Subscriber<devio::IIFeature40A3FnInversion::Report>::subscribe(fn3, e);
    heard.devio::Subscriber<devio::IIFeature4220LockKeyState::Report>::subscribe(lock, e);
    heard.devio::Subscriber<devio::IIFeature4530DualPlatform::Report>::subscribe(dual, e);
    heard.devio::Subscriber<devio::IIFeature4531MultiPlatform::Report>::subscribe(multi, e);
    heard.devio::Subscriber<devio::IIFeature4600Rundel::RundelEvent>::subscribe(dial, e);
    struct row {
        const char* what;
        devio::Feature* feature;
        keys_class_bytes payload;
        bool tooShort; // the last error the class leaves
        int heard;
    };
    const row rows[] = {
        {"40A3 three bytes", fn3.get(), {1, 1, 1}, true, 0},
        {"40A3 four bytes", fn3.get(), {1, 1, 1, 1}, false, 1},
        {"4220 empty", lock.get(), {}, true, 0},
        {"4220 one byte", lock.get(), {5}, false, 1},
        {"4530 empty", dual.get(), {}, true, 0},
        {"4531 two bytes", multi.get(), {1, 2}, true, 0},
        {"4531 three bytes", multi.get(), {1, 2, 0}, false, 1},
        // The dial drops a short report without an error.
        {"4600 fifteen bytes", dial.get(), keys_class_bytes(15, 1), false, 0},
        {"4600 sixteen bytes", dial.get(), keys_class_bytes(16, 1), false, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Error and count are cleared for each row: the four-byte 0x40A3 row expects Success and
        // one event, right after a row that leaves CommandResponseTooShort.
        devio::set_last_error(ErrorCode::Success);
        heard.count = 0;
        r.feature->processFeatureReport(0, r.payload);
        EXPECT_EQ(heard.count, r.heard);
        EXPECT_EQ(devio::get_last_error().code(),
                  r.tooShort ? ErrorCode::CommandResponseTooShort : ErrorCode::Success);
    }
}

} // namespace
