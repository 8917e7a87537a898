// LED state, RF test, the backlights, hidden features and ADC measurement on the feature
// rig: the byte examples of each class as call and event rows over the real request engine.

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "devio/core/feature_interface.h"
#include "devio/features/ifeature_1890_rf_test.h"
#include "devio/features/ifeature_18a1_led_state.h"
#include "devio/features/ifeature_1981_keyboard_backlight.h"
#include "devio/features/ifeature_1982_backlight.h"
#include "devio/features/ifeature_1983_keyboard_backlight.h"
#include "devio/features/ifeature_1e00_enable_hidden_features.h"
#include "devio/features/ifeature_1f20_adc_measurement.h"
#include "devio/runtime/immediate_executor.h"
#include "support/feature_rig.h"

namespace {

using devio::testing::feature_rig;
using devio::testing::rig_heard;
using devio::testing::sync_text;

// Subscribes to four report types at once and turns each event into a line of text, so that an
// event row can compare what was heard with a string. An event that is filtered out leaves no
// text.
struct info_rig_listener : devio::Subscriber<devio::IIFeature1981KeyboardBacklight::Report>,
                           devio::Subscriber<devio::IIFeature1982Backlight::Report>,
                           devio::Subscriber<devio::IIFeature1983KeyboardBacklight::Report>,
                           devio::Subscriber<devio::IIFeature1F20ADCMeasurement::Report> {
    // Shared by the four handlers, so text from a handler that should have stayed quiet lands in
    // the same record and spoils the match.
    rig_heard heard;
    void onBacklightChangeEvent(short a, short b, short c) override {
        heard.add("change " + std::to_string(a) + " " + std::to_string(b) + " " +
                  std::to_string(c));
    }
    void onBacklightInfoEvent(devio::Byte a, devio::Byte b,
                              devio::IIFeature1982Backlight::BacklightStatus s,
                              devio::IIFeature1982Backlight::BacklightEffect e) override {
        // `std::to_string` takes the status and effect through their conversion to an integer, so
        // unnamed values print as plain numbers too.
        heard.add("info " + std::to_string(a) + " " + std::to_string(b) +
                  " status=" + std::to_string(s) + " effect=" + std::to_string(e));
    }
    void onBacklightEventChange(devio::Byte a, devio::Byte b,
                                devio::IIFeature1983KeyboardBacklight::BacklightStatus s) override {
        heard.add("change " + std::to_string(a) + " " + std::to_string(b) +
                  " status=" + std::to_string(s));
    }
    void onStatusChange(const devio::IIFeature1F20ADCMeasurement::DeviceState& s) override {
        // The four flags are printed side by side with bit 0 first, so "0100" means that only bit
        // 1 is set, the reverse of how a binary number is written.
        heard.add("value=" + std::to_string(s.measurementValue) +
                  " bits=" + std::to_string(s.flagBit0) + std::to_string(s.flagBit1) +
                  std::to_string(s.flagBit2) + std::to_string(s.flagBit3));
    }
};

// `rig` must stay the first member, as the feature pointers below are fetched from it while the
// fixture is being built. Each test asserts the pointers it uses before it calls through them.
struct InfoFeaturesRig : ::testing::Test {
    // A feature has to be listed here for the tests to fetch it; a new feature needs its id added
    // along with its pointer.
    feature_rig rig{{0x18A1, 0x1890, 0x1981, 0x1982, 0x1983, 0x1E00, 0x1F20}};
    std::shared_ptr<devio::IFeature18A1LEDState> led = rig.get<devio::IFeature18A1LEDState>();
    std::shared_ptr<devio::IFeature1890RfTest> rf = rig.get<devio::IFeature1890RfTest>();
    std::shared_ptr<devio::IFeature1981KeyboardBacklight> k81 =
        rig.get<devio::IFeature1981KeyboardBacklight>();
    std::shared_ptr<devio::IFeature1982Backlight> k82 = rig.get<devio::IFeature1982Backlight>();
    std::shared_ptr<devio::IFeature1983KeyboardBacklight> k83 =
        rig.get<devio::IFeature1983KeyboardBacklight>();
    std::shared_ptr<devio::IFeature1E00EnableHiddenFeatures> hidden =
        rig.get<devio::IFeature1E00EnableHiddenFeatures>();
    std::shared_ptr<devio::IFeature1F20ADCMeasurement> adc =
        rig.get<devio::IFeature1F20ADCMeasurement>();

    // The flags that are on, as "on=0,1,..".
    std::string led_read(bool info) {
        // Both reads fill the same flags but use different functions: the info form calls function
        // 0 and the plain form function 1. `info` selects which of them a row exercises.
        devio::IFeature18A1LEDState::LEDStateFlags flags;
        const bool ok = info ? led->GetLEDStateInfo(&flags) : led->GetLEDState(&flags);
        if (!ok)
            return sync_text(false);
        std::string on;
        // Flag numbers come out in rising order, with a comma only between two of them; no flags
        // at all leaves "ok on=".
        for (std::size_t n = 0; n < flags.flag.size(); ++n)
            if (flags.flag[n])
                on += (on.empty() ? "" : ",") + std::to_string(n);
        return "ok on=" + on;
    }
    std::string led_write(std::initializer_list<int> on) {
        devio::IFeature18A1LEDState::LEDStateFlags flags;
        // The index is not range checked, so a row may name only flags that the array holds.
        for (int n : on)
            flags.flag[static_cast<std::size_t>(n)] = true;
        return sync_text(led->SetLEDState(flags));
    }
};

TEST_F(InfoFeaturesRig, LedStateExamples) {
    ASSERT_TRUE(led);
    // A row gives a label, the expected exchanges as function, parameters and answer, the call,
    // and the text it must give. Flags 0 to 5 are the low bits of byte 0, and numbering goes on at
    // byte 2: its bit 0 is flag 6, byte 3 bit 7 is flag 21 and byte 4 bit 7 is flag 29. The FF in
    // byte 1 and the C0 in byte 0 therefore switch nothing on. An exchange with a fourth value
    // answers with that device error; 5 surfaces as 49.
    rig.run_calls(
        0x18A1, {
                    {"3F FF 01 80 00",
                     {{1, "", "3F FF 01 80 00"}},
                     [&] { return led_read(false); },
                     "ok on=0,1,2,3,4,5,6,21"},
                    {"C0 00 00 00 00",
                     {{0, "", "C0 00 00 00 00"}},
                     [&] { return led_read(true); },
                     "ok on="},
                    {"flag 29", {{2, "00 00 00 00 80", ""}}, [&] { return led_write({29}); }, "ok"},
                    {"flag 6", {{2, "00 00 01 00 00", ""}}, [&] { return led_write({6}); }, "ok"},
                    {"flags 0-5",
                     {{2, "3F 00 00 00 00", ""}},
                     [&] {
                         // Six flags fill the low six bits of byte 0, giving 3F, and byte 1 stays
                         // zero.
                         return led_write({0, 1, 2, 3, 4, 5});
                     },
                     "ok"},
                    {"the device refuses",
                     {{1, "", "", 5}},
                     [&] { return led_read(false); },
                     "fail err=49"},
                });
}

TEST_F(InfoFeaturesRig, RfTestRefusalsAndBlocks) {
    ASSERT_TRUE(rf);
    std::uint32_t answer = 0;
    auto periodic = [&] {
        // The call is a statement of its own because `answer` must be read after it. Inside one
        // argument list the compiler could read the variable first and print the old value. The
        // other rows that print results follow the same order.
        const bool ok = rf->RFSendPeriodicMsg(0x00010203, 0xA1, 5, 0x0F, 0xA4, 0xA5, 0x0405, 0xA7,
                                              0xA8, &answer);
        return sync_text(ok, {{"answer", answer}});
    };
    // An empty exchange list means the call must be refused with nothing sent. Channels 79, 80 and
    // 90 and power 0x10 fail with error 0, but 0x110, which does not fit a byte, fails with 46;
    // cut to a byte it would be 0x10. Accepted values go out high byte first: 77 is 4D and 0x0102
    // is 01 02. The periodic message spends four bytes on its first argument and two on its
    // seventh, and its answer 01 F4 is 500. The variant without acknowledgement has the same
    // layout on function 5.
    rig.run_calls(
        0x1890,
        {
            {"channel 79",
             {},
             [&] { return sync_text(rf->RFTxCW(79, 0x0F, 1, 2, 3)); },
             "fail err=0"},
            {"power 0x10",
             {},
             [&] { return sync_text(rf->RFRxContinuous(5, 0x10, 1, 2, 3)); },
             "fail err=0"},
            {"channelmax 80",
             {},
             [&] { return sync_text(rf->SetRfTxCWSweep(2, 80, 0x0F, 1, 2, 3, 4)); },
             "fail err=0"},
            {"channelMin 90",
             {},
             [&] { return sync_text(rf->SetRfRxContinuousSweep(90, 3, 0x0F, 1, 2, 3, 4)); },
             "fail err=0"},
            {"power 0x110 would wrap to 0x10",
             {},
             [&] { return sync_text(rf->RFTxCW(5, 0x110, 1, 2, 3)); },
             "fail err=46"},
            {"channel 77",
             {{1, "4D 0F 01 02 03 04", ""}},
             [&] { return sync_text(rf->RFTxCW(77, 0x0F, 0x0102, 3, 4)); },
             "ok"},
            {"periodic message",
             {{0, "00 01 02 03 A1 05 0F A4 A5 04 05 A7 A8", "01 F4"}},
             periodic,
             "ok answer=500"},
            {"no acknowledgement",
             {{5, "00 00 00 01 02 03 04 05 06 00 07 08 09", ""}},
             [&] { return sync_text(rf->RFSendPeriodicMsgNoAck(1, 2, 3, 4, 5, 6, 7, 8, 9)); },
             "ok"},
        });
}

TEST_F(InfoFeaturesRig, BacklightCalls) {
    // A null pointer would crash the lambdas below, so the test stops here if any of the three
    // features could not be fetched.
    ASSERT_TRUE(k81 && k82 && k83);
    std::uint16_t duration = 0;
    // The duration is a single byte: 3C reads as 60. Setting 300, or 0x12C, is not refused; it
    // goes out as 2C, which is 44.
    rig.run_calls(0x1981, {
                              {"duration",
                               {{0, "", "3C"}},
                               [&] {
                                   const bool ok = k81->GetBacklightDuration(&duration);
                                   return sync_text(ok, {{"duration", duration}});
                               },
                               "ok duration=60"},
                              {"300 goes out as its low byte",
                               {{1, "2C", ""}},
                               [&] { return sync_text(k81->SetBacklightDuration(300)); },
                               "ok"},
                          });
    std::array<bool, 4> four{};
    std::array<bool, 3> three{};
    std::array<bool, 7> seven{};
    // The first flag of `four` has byte 0 to itself and the other three are bits 0 to 2 of byte 1,
    // so 05 gives 1, 0, 1. Byte 2 holds `three`, where 06 gives 0, 1, 1, and byte 3 holds `seven`,
    // where 7F sets them all.
    rig.run_calls(0x1982,
                  {
                      {"config",
                       {{0, "", "01 05 06 7F 00"}},
                       [&] {
                           const bool ok = k82->GetBacklightConfig(&four, &three, &seven);
                           return sync_text(ok, {{"four0", four[0]},
                                                 {"four1", four[1]},
                                                 {"four2", four[2]},
                                                 {"four3", four[3]},
                                                 {"three0", three[0]},
                                                 {"three2", three[2]},
                                                 {"seven6", seven[6]}});
                       },
                       "ok four0=1 four1=1 four2=0 four3=1 three0=0 three2=1 seven6=1"},
                      {"set config",
                       {{1, "01 06 02", ""}},
                       [&] {
                           // Writing packs the flags the way reading unpacks them: the first
                           // becomes 01, the others 0, 1, 1 become 06, and the number 2 follows in
                           // a byte of its own.
                           return sync_text(k82->SetBacklightConfig({true, false, true, true}, 2));
                       },
                       "ok"},
                  });
    std::uint16_t value = 0;
    bool f[4] = {};
    // Here the value has two bytes, so 300 survives as 01 2C, unlike the one-byte duration of
    // 0x1981. The four flags are bits 0 to 3 of the third byte: 05 reads as flags 0 and 2, and
    // setting flags 1 and 2 sends 06.
    rig.run_calls(
        0x1983,
        {
            {"config",
             {{1, "", "01 2C 05"}},
             [&] {
                 const bool ok = k83->GetBacklightConfig(&value, &f[0], &f[1], &f[2], &f[3]);
                 return sync_text(
                     ok,
                     {{"value", value}, {"f0", f[0]}, {"f1", f[1]}, {"f2", f[2]}, {"f3", f[3]}});
             },
             "ok value=300 f0=1 f1=0 f2=1 f3=0"},
            {"set config",
             {{2, "01 2C 06", ""}},
             [&] { return sync_text(k83->SetBacklightConfig(300, false, true, true, false)); },
             "ok"},
        });
}

TEST_F(InfoFeaturesRig, BacklightAndAdcEvents) {
    ASSERT_TRUE(k81 && k82 && k83 && adc);
    info_rig_listener listener;
    // The base has to be spelled out: four bases each bring a `subscribe`, and an unqualified call
    // would be ambiguous.
    listener.devio::Subscriber<devio::IIFeature1981KeyboardBacklight::Report>::subscribe(
        k81, devio::immediate_executor());
    listener.devio::Subscriber<devio::IIFeature1982Backlight::Report>::subscribe(
        k82, devio::immediate_executor());
    listener.devio::Subscriber<devio::IIFeature1983KeyboardBacklight::Report>::subscribe(
        k83, devio::immediate_executor());
    listener.devio::Subscriber<devio::IIFeature1F20ADCMeasurement::Report>::subscribe(
        adc, devio::immediate_executor());
    auto heard = [&] { return listener.heard.take(); };
    // This feature does not filter by event number: event 4 is decoded like any other, and 05 0A
    // 01 arrives as 5, 10 and 1.
    rig.run_events(0x1981, {{"any event number", 4, "05 0A 01", "change 5 10 1"}}, heard);
    // Only event 0 is reported. The second row repeats the same bytes under event 1, so its empty
    // text comes from the number and not from the payload.
    rig.run_events(0x1982,
                   {{"event 0", 0, "10 20 01 03", "info 16 32 status=1 effect=3"},
                    {"event 1", 1, "10 20 01 03", ""}},
                   heard);
    // Same rule as for 0x1982: a payload that is good for event 0 is ignored under event 2.
    rig.run_events(
        0x1983, {{"event 0", 0, "03 07 02", "change 3 7 status=2"}, {"event 2", 2, "03 07 02", ""}},
        heard);
    // The value is 00 10, or 16, and the 02 after it sets bit 1 alone, printed as 0100. Event 1
    // with the same bytes is dropped.
    rig.run_events(
        0x1F20,
        {{"event 0", 0, "00 10 02 00", "value=16 bits=0100"}, {"event 1", 1, "00 10 02 00", ""}},
        heard);
    // Another program's answers reach none of them.
    rig.run_foreign(0x1F20, {{"function 0", 0, 0x05, "12 34 05", ""}}, heard);
    // These bytes would decode as a valid event 0, so silence here shows that a foreign answer is
    // not mistaken for an event.
    rig.run_foreign(0x1982, {{"function 2", 2, 0x05, "10 20 01 03", ""}}, heard);
}

TEST_F(InfoFeaturesRig, HiddenFeaturesAndAdcGating) {
    ASSERT_TRUE(hidden && adc);
    bool enabled = false;
    // Only state 1 counts as enabled. The row with state 2 runs while `enabled` is still true from
    // the row before, so it also shows that the call writes false and does not merely leave the
    // variable alone.
    rig.run_calls(0x1E00, {
                              {"state 1",
                               {{0, "", "01"}},
                               [&] {
                                   const bool ok = hidden->GetEnableHiddenFeatures(&enabled);
                                   return sync_text(ok, {{"enabled", enabled}});
                               },
                               "ok enabled=1"},
                              {"state 2",
                               {{0, "", "02"}},
                               [&] {
                                   const bool ok = hidden->GetEnableHiddenFeatures(&enabled);
                                   return sync_text(ok, {{"enabled", enabled}});
                               },
                               "ok enabled=0"},
                              {"enable",
                               {{1, "01", "00"}},
                               [&] { return sync_text(hidden->SetEnableHiddenFeatures(true)); },
                               "ok"},
                          });
    devio::IIFeature1F20ADCMeasurement::DeviceState state;
    // `number` and `flag` serve only to fill the argument list of function 3, which is refused
    // before anything is sent.
    std::int32_t number = 0;
    bool flag = false;
    // The rig's table lists 0x1F20 at version 0: discovery's version closes functions 3 and
    // 4, and nothing asks the root again.
    rig.run_calls(0x1F20, {
                              {"index 15",
                               {{0, "0F", "12 34 05"}},
                               [&] {
                                   // Index 15 is the highest accepted and goes out as 0F; 16 is
                                   // refused without a request. In the answer, 12 34 is 0x1234, or
                                   // 4660, and 05 sets bits 0 and 2.
                                   const bool ok = adc->GetDeviceState(state, 15);
                                   return sync_text(ok, {{"value", state.measurementValue},
                                                         {"bit0", state.flagBit0},
                                                         {"bit1", state.flagBit1},
                                                         {"bit2", state.flagBit2},
                                                         {"bit3", state.flagBit3}});
                               },
                               "ok value=4660 bit0=1 bit1=0 bit2=1 bit3=0"},
                              {"index 16",
                               {},
                               [&] { return sync_text(adc->GetDeviceState(state, 16)); },
                               "fail err=0"},
                              {"function 3 below version 4",
                               {},
                               [&] { return sync_text(adc->GetFunction3Value(number, flag)); },
                               "fail err=0"},
                              {"function 4 below version 4",
                               {},
                               [&] { return sync_text(adc->SetFunction4Value(1, 2)); },
                               "fail err=0"},
                          });
    // Confirms the premise of the two refusals above: the feature really reports version 0, below
    // the 4 those functions need. The cast is there because the version is read through the
    // general feature interface.
    EXPECT_EQ(std::dynamic_pointer_cast<devio::IFeature>(adc)->version(), 0);
}

} // namespace
