// The battery voltage, charging control, LED control, force pairing, test channel, device
// reset and configurable properties classes on the feature rig: what each call puts on the
// wire through the real request engine, how it reads the simulated device's answer, and what
// the device's notifications and other programs' answers become.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devio/features/ifeature_1001_battery_voltage.h"
#include "devio/features/ifeature_1010_charging_control.h"
#include "devio/features/ifeature_1300_led_control.h"
#include "devio/features/ifeature_1500_force_pairing.h"
#include "devio/features/ifeature_1800_generic_test.h"
#include "devio/features/ifeature_1801_manufacturing_mode.h"
#include "devio/features/ifeature_1802_device_reset.h"
#include "devio/features/ifeature_1806_configurable_device_properties.h"
#include "devio/runtime/immediate_executor.h"
#include "ombi/platform/clock.h"
#include "ombi/testing/eventually.h"
#include "support/feature_rig.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::Byte;
using devio::testing::feature_rig;
using devio::testing::future_text;
using devio::testing::rig_fields;
using devio::testing::rig_heard;
using devio::testing::rig_hex;
using devio::testing::sync_text;
using Bytes = std::vector<Byte>;

// Renders a battery report as one line, so the answers to calls and the reports heard by the
// listener are compared in the same form. Every field the tests care about has to appear here,
// since a field left out could change without a row failing.
std::string infotest_rig_voltage(const devio::IIFeature1001BatteryVoltage::BatteryInfo& i) {
    return "voltage=" + std::to_string(i.voltage) + " b7=" + std::to_string(i.statusBit7) +
           " b4=" + std::to_string(i.statusBit4) + " b3=" + std::to_string(i.statusBit3) +
           " low=" + std::to_string(i.statusLowBits) + " reported=" + std::to_string(i.reported);
}

// The calls run before anyone subscribes, so the listener cannot pick up anything from the call
// table. The first two bytes are the voltage, high byte first: 0F A0 is 4000. The third is the
// status: 9B is 1001 1011, which gives bits 7, 4 and 3 set and 3 in the low three bits.
TEST(BatteryVoltageOnRig, CallsEventsAndForeignAnswers) {
    feature_rig rig({0x1001});
    auto battery = rig.get<devio::IFeature1001BatteryVoltage>();
    ASSERT_TRUE(battery);
    // The preset flag has to come back as 1, which shows that a successful read leaves it to the
    // caller. On failure only the error is printed, as the fields then have no promised content.
    auto info_call = [&] {
        devio::IIFeature1001BatteryVoltage::BatteryInfo info;
        info.reported = true; // the answer does not write it
        const bool ok = battery->GetBatteryInfo(&info);
        return ok ? "ok " + infotest_rig_voltage(info) : sync_text(ok);
    };
    // Each row gives a name, the requests expected on the wire with their scripted answers, the
    // call and its resulting text. A request is the function number, its parameter bytes, the
    // answer bytes and, where there is a fourth value, the device's error. In this file's rows a
    // device error comes back as that number plus 44, so 5 is reported as 49.
    rig.run_calls(0x1001, {
                              {"every status bit",
                               {{0, "", "0F A0 9B"}},
                               info_call,
                               "ok voltage=4000 b7=1 b4=1 b3=1 low=3 reported=1"},
                              {"bits 6 and 5 carry nothing",
                               {{0, "", "0F A0 60"}},
                               info_call,
                               "ok voltage=4000 b7=0 b4=0 b3=0 low=0 reported=1"},
                              {"a device error", {{0, "", "", 5}}, info_call, "fail err=49"},
                              {"function 1",
                               {{1, "", ""}},
                               [&] { return sync_text(battery->SendFunction1()); },
                               "ok"},
                          });

    // Turns each report into text that the rows can compare. It prints what it is handed without
    // touching it, so the reported=1 in the event rows is set by the feature class, unlike in the
    // calls above, where the test sets it.
    struct listener : devio::Subscriber<devio::IIFeature1001BatteryVoltage::Report> {
        void
        OnBatteryInfoChange(const devio::IIFeature1001BatteryVoltage::BatteryInfo& i) override {
            heard.add(infotest_rig_voltage(i));
        }
        rig_heard heard;
    } events;
    events.subscribe(battery, devio::immediate_executor());
    // Each row expects only its own report, or an empty text for none, so what one row heard must
    // not be left over for the next.
    const auto heard = [&] { return events.heard.take(); };
    // A row here is a name, an event number, the payload and the text the listener should have
    // collected. Event 2 carries the same bytes as the valid change and still must yield nothing,
    // so the event number decides and not the payload.
    rig.run_events(
        0x1001,
        {
            {"a change", 0, "0F A0 9B 00", "voltage=4000 b7=1 b4=1 b3=1 low=3 reported=1"},
            // The device pads every report, so a short one is read with zeros.
            {"a short report", 0, "10 00", "voltage=4096 b7=0 b4=0 b3=0 low=0 reported=1"},
            {"another event number", 2, "0F A0 9B 00", ""},
        },
        heard);
    // The answer has the number 0 and the voltage bytes of a genuine change event. Nothing may be
    // heard, because a reply to some other program's read is not a notification, however alike the
    // two look.
    rig.run_foreign(0x1001, {{"another program's answer", 0, 3, "0F A0 9B", ""}}, heard);
}

// Checks that reading takes the first answer byte alone: 02 00 gives 2, where a two-byte reading
// would give 512. Writing cuts the argument to one byte, so 0x1FF goes out as FF, and the content
// of a successful answer does not affect the result.
TEST(ChargingControlOnRig, Calls) {
    feature_rig rig({0x1010});
    auto charging = rig.get<devio::IFeature1010ChargingControl>();
    ASSERT_TRUE(charging);
    // The variable starts at 0 and the row expects 2, so a call that returned success without
    // storing the answer would be noticed.
    auto get_call = [&] {
        std::uint8_t control = 0;
        const bool ok = charging->GetChargingControl(&control);
        return sync_text(ok, {{"control", control}});
    };
    rig.run_calls(0x1010, {
                              {"read", {{0, "", "02 00"}}, get_call, "ok control=2"},
                              {"read failed", {{0, "", "", 9}}, get_call, "fail err=53"},
                              {"the low 8 bits are sent",
                               {{1, "FF", ""}},
                               [&] { return sync_text(charging->SetChargingControl(0x1FF)); },
                               "ok"},
                              {"whatever the answer holds",
                               {{1, "03", "FF FF"}},
                               [&] { return sync_text(charging->SetChargingControl(3)); },
                               "ok"},
                          });
}

// Covers the synchronous and asynchronous LED calls on one rig. Numbers wider than a byte travel
// high byte first, and an index that does not fit in one byte is refused before anything is sent.
TEST(LedControlOnRig, Calls) {
    feature_rig rig({0x1300});
    auto led = rig.get<devio::IFeature1300LEDControl>();
    ASSERT_TRUE(led);
    // The starting values are ones no row expects, so an output that is never written shows up. In
    // the row without a value the answer still holds 09, yet value must be 0: the method clears it
    // instead of leaving -1 or passing on the stray byte. A fifth byte of 02 gives has=0, so being
    // nonzero is not enough.
    auto additional = [&](std::int32_t index) {
        std::int32_t state = -1, byte3 = -1, value = -1;
        std::uint8_t has = 9;
        const bool ok = led->GetLEDStateAdditionalInfo(index, &state, &byte3, &has, &value);
        return sync_text(ok, {{"state", state}, {"byte3", byte3}, {"has", has}, {"value", value}});
    };
    // The answer 03 04 02 00 A1 02 is read as index 3, type 4, two physical LEDs, the two-byte
    // capabilities 0x00A1, which is 161, and 2 for the non-volatile capabilities.
    auto info = [&](std::int32_t index) {
        devio::IFeature1300LEDControl::LEDInfo i;
        const bool ok = led->GetLEDInfo(index, &i);
        return sync_text(ok, {{"index", i.index},
                              {"type", i.type},
                              {"physical", i.physicalLEDs},
                              {"caps", i.capabilities},
                              {"nv", i.nvCapabilities}});
    };
    // Error 46 has two sources in this table: the device's own error 2, and an index refused
    // locally. The text is the same, so the request list tells them apart: it is empty for index
    // 300 and for index 256. The asynchronous call reports its refusal through the returned
    // future, just as it does a device error.
    rig.run_calls(
        0x1300,
        {
            {"count",
             {{0, "", "03"}},
             [&] {
                 std::int32_t n = 0;
                 const bool ok = led->GetLEDCount(&n);
                 return sync_text(ok, {{"count", n}});
             },
             "ok count=3"},
            {"info",
             {{1, "03", "03 04 02 00 A1 02"}},
             [&] { return info(3); },
             "ok index=3 type=4 physical=2 caps=161 nv=2"},
            {"software control",
             {{2, "", "80"}},
             [&] {
                 // The answer byte is 80 but the flag must be exactly 1, so the method reduces the
                 // top bit to 0 or 1 and does not hand back 128.
                 std::uint8_t flag = 0;
                 const bool ok = led->HasSWControl(&flag);
                 return sync_text(ok, {{"flag", flag}});
             },
             "ok flag=1"},
            {"take control",
             {{3, "01", ""}},
             [&] { return sync_text(led->SetSWControl(0x101)); },
             "ok"},
            {"state",
             {{4, "01", "00 05"}},
             [&] {
                 // The state is two bytes, high byte first: 00 05 is 5. Swapped bytes would show
                 // as 1280.
                 std::int32_t state = 0;
                 const bool ok = led->GetLEDState(1, &state);
                 return sync_text(ok, {{"state", state}});
             },
             "ok state=5"},
            {"state with a value",
             {{4, "02", "00 05 00 07 01 09"}},
             [&] { return additional(2); },
             "ok state=5 byte3=7 has=1 value=9"},
            {"state without a value",
             {{4, "02", "00 05 00 07 02 09"}},
             [&] { return additional(2); },
             "ok state=5 byte3=7 has=0 value=0"},
            {"set state",
             {{5, "02 01 02 03 04 05 06 07 08", ""}},
             [&] { return sync_text(led->SetLEDState(2, 0x0102, 0x0304, 0x0506, 0x0708, false)); },
             "ok"},
            {"only the low 16 bits of a value",
             {{5, "01 23 45 00 00 00 00 00 00", ""}},
             [&] { return sync_text(led->SetLEDState(1, 0x12345, 0, 0, 0, false)); },
             "ok"},
            // Its low byte 0x2C would set another LED.
            {"index 300 is refused",
             {},
             [&] { return sync_text(led->SetLEDState(300, 1, 2, 3, 4, false)); },
             "fail err=46"},
            {"set state refused by the device",
             {{5, "01 00 00 00 00 00 00 00 00", "", 2}},
             [&] { return sync_text(led->SetLEDState(1, 0, 0, 0, 0, false)); },
             "fail err=46"},
            {"nv config",
             {{6, "04", "04 02"}},
             [&] {
                 // The answer repeats the index before the setting, so 04 02 has to give 2 and not
                 // 4. The matching write below sends the same two bytes, keeping only the low byte
                 // of 0x102.
                 std::int32_t c = 0;
                 const bool ok = led->GetNvConfig(4, &c);
                 return sync_text(ok, {{"config", c}});
             },
             "ok config=2"},
            {"set nv config",
             {{7, "04 02", ""}},
             [&] { return sync_text(led->SetNvConfig(4, 0x102)); },
             "ok"},
            {"set state asynchronously",
             {{5, "01 00 01 00 00 00 00 00 00", ""}},
             [&] { return future_text(led->SetLEDState_Async(1, 1, 0, 0, 0)); },
             "ok"},
            {"asynchronous failure",
             {{5, "01 00 00 00 00 00 00 00 00", "", 4}},
             [&] { return future_text(led->SetLEDState_Async(1, 0, 0, 0, 0)); },
             "fail err=48"},
            {"asynchronous index 256",
             {},
             [&] { return future_text(led->SetLEDState_Async(256, 0, 0, 0, 0)); },
             "fail err=46"},
        });
}

// Checks the text that a successful GetLEDInfo writes to the log. The capabilities byte A1 has
// bits 0, 5 and 7 set, which must come out as three names in that order, lowest bit first; type 4
// must read Logo and the last byte, 02, AlwaysOn.
TEST(LedControlOnRig, InfoLineNamesTypeAndCapabilities) {
    feature_rig rig({0x1300});
    auto led = rig.get<devio::IFeature1300LEDControl>();
    ASSERT_TRUE(led);
    // The answer is scripted by hand instead of through a call table, because the result under
    // test is a log line and not the returned fields.
    ombi::sim::script_entry info_answer;
    info_answer.function = 1;
    info_answer.params = Bytes{0x03};
    info_answer.answer = devio::testing::rig_bytes("03 04 02 00 A1 02");
    rig.model().script(0x1300, info_answer);
    // The capture has to exist before the call whose line it is to catch.
    devio::testing::xlog_line_capture log;
    devio::IFeature1300LEDControl::LEDInfo info;
    ASSERT_TRUE(led->GetLEDInfo(3, &info));
    const auto lines = log.lines_containing("LED[3]");
    // This has to be an ASSERT: with no matching line, the front() calls below would read from an
    // empty vector. It also pins that one call logs one line and not several.
    ASSERT_EQ(lines.size(), 1u);
    // A substring search is used so that anything the logger puts around the message does not
    // matter.
    EXPECT_NE(lines.front().find("LED[3]: type=Logo physicalLEDs=2 capabilities=( Off RampDown "
                                 "Breathing ) nvCapabilities=AlwaysOn"),
              std::string::npos)
        << lines.front();
}

// While the device is still busy with one LED state, LED 1, LED 2 and LED 1 again are asked
// for: the newest state of LED 1 goes out in the queued LED 1's place, ahead of LED 2, and the
// newest request itself follows.
TEST(LedControlOnRig, ANewerStateOfTheSameLedTakesTheQueuedOnesPlace) {
    // Time moves only when the test advances this clock, so the device stays busy for as long as
    // the test needs. It is declared before the rig that is given it, and so is destroyed after
    // it.
    ombi::platform::manual_clock clock;
    feature_rig rig({0x1300}, clock);
    auto led = rig.get<devio::IFeature1300LEDControl>();
    ASSERT_TRUE(led);
    // Only the function number is set. The same entry has to answer four requests whose parameters
    // differ, so none are named.
    ombi::sim::script_entry state_answer;
    state_answer.function = 5;
    rig.model().script(0x1300, state_answer);
    // Drops what was sent while the rig and the feature were being set up. The wait for exactly
    // one request and the final wire list both count from here.
    rig.model().clear_requests();
    const auto late = std::chrono::milliseconds(50);
    // Holds back the answer to the first state, which keeps the later ones waiting in the queue
    // where one can replace another.
    rig.model().set_extra_delay(late);

    auto first = led->SetLEDState_Async(1, 0x0A, 0, 0, 0);
    // The first state must already be on the wire before the others are asked for. If it were
    // still queued, the next state for LED 1 could take its place and the expected sequence would
    // no longer hold.
    ASSERT_TRUE(ombi::testing::eventually([&] { return rig.model().requests().size() == 1; }));
    auto older = led->SetLEDState_Async(1, 0x0B, 0, 0, 0);
    auto other = led->SetLEDState_Async(2, 0x0C, 0, 0, 0);
    auto newest = led->SetLEDState_Async(1, 0x0D, 0, 0, 0);
    // The delay is removed before the clock moves. In the other order, the next queued request
    // could go out while the 50 ms still applied, and since the clock is not advanced again its
    // answer would never come.
    rig.model().set_extra_delay(std::chrono::milliseconds(0));
    clock.advance(late);

    EXPECT_EQ(future_text(std::move(first)), "ok");
    // The replaced request still completes as a success, although its own state 0x0B never reaches
    // the device. A caller therefore cannot take an ok here to mean that this exact state was
    // shown.
    EXPECT_EQ(future_text(std::move(older)), "ok");
    EXPECT_EQ(future_text(std::move(other)), "ok");
    EXPECT_EQ(future_text(std::move(newest)), "ok");
    std::vector<std::string> wire;
    // Skips the four header bytes and keeps the first three parameters: the LED index and the
    // two-byte state, high byte first. That is enough to tell the four requests apart.
    for (const auto& r : rig.model().requests())
        wire.push_back(rig_hex(Bytes(r.begin() + 4, r.begin() + 7)));
    // 0A was already out. The queued 0B became 0D and kept its place ahead of LED 2's 0C, and the
    // newest request then sends 0D a second time. So 0B is missing, and LED 1 ends in the newest
    // state.
    EXPECT_EQ(wire, (std::vector<std::string>{"01 00 0A", "01 00 0D", "02 00 0C", "01 00 0D"}));
}

// The order of the first two call rows matters: the second expects no request because the first
// has filled the cache. The parameters of a pairing request are passed on byte for byte, with no
// length or padding rule of the class's own visible in the rows.
TEST(ForcePairingOnRig, CallsEventsAndForeignAnswers) {
    feature_rig rig({0x1500});
    auto pairing = rig.get<devio::IFeature1500ForcePairing>();
    ASSERT_TRUE(pairing);
    // The response is an object and not a set of output arguments, so this lambda gives
    // future_text a way to turn it into named fields. The second byte, 80, must print as 128,
    // which a signed reading would break.
    auto capabilities = [&] {
        return future_text(
            pairing->getCapabilities(),
            [](const devio::IIFeature1500ForcePairing::GetCapabilitiesResponse& r) {
                return rig_fields{{"cap0", r.capabilityByte0}, {"cap1", r.capabilityByte1}};
            });
    };
    rig.run_calls(0x1500, {
                              {"capabilities, 128 not -128",
                               {{0, "", "05 80 00"}},
                               capabilities,
                               "ok cap0=5 cap1=128"},
                              // Asked with Cached::Yes: the response cache answers the second time.
                              {"capabilities again", {}, capabilities, "ok cap0=5 cap1=128"},
                              {"no parameters",
                               {{1, "", "FF"}},
                               [&] { return future_text(pairing->setForcePairing({})); },
                               "ok"},
                              {"four bytes as they stand",
                               {{1, "01 02 03 04", ""}},
                               [&] {
                                   return future_text(pairing->setForcePairing({1, 2, 3, 4}));
                               },
                               "ok"},
                              {"refused",
                               {{1, "09", "", 5}},
                               [&] { return future_text(pairing->setForcePairing({9})); },
                               "fail err=49"},
                          });

    // The handler takes no arguments, so the payload of a time-out cannot reach the subscriber;
    // the rows with and without bytes expect the same text.
    struct listener : devio::Subscriber<devio::IIFeature1500ForcePairing::Report> {
        void onForcePairingTimeoutEvent() override { heard.add("timeout"); }
        rig_heard heard;
    } events;
    events.subscribe(pairing, devio::immediate_executor());
    const auto heard = [&] { return events.heard.take(); };
    rig.run_events(0x1500,
                   {
                       {"the time-out", 0, "", "timeout"},
                       {"the time-out with bytes", 0, "01 02 03", "timeout"},
                       {"event 1", 1, "", ""},
                       {"event 15", 15, "", ""},
                   },
                   heard);
    // The time-out is event 0 and is accepted with any payload, so neither the number nor the
    // bytes set this answer apart from it. It must be recognised as an answer to another program,
    // or the listener would report a time-out that never happened.
    rig.run_foreign(0x1500, {{"another program's answer", 0, 3, "05 80", ""}}, heard);
}

// Shared by the two listeners below, whose report types differ though their payloads look alike.
// It prints the first three bytes and the full size, so the payload must hold at least three; the
// rows rely on reports being padded to 16 bytes, even when the event was sent with none.
struct infotest_rig_test_listener {
    std::string text(std::int32_t event, const Bytes& payload) {
        return "event=" + std::to_string(event) + " " +
               rig_hex(Bytes(payload.begin(), payload.begin() + 3)) +
               " size=" + std::to_string(payload.size());
    }
};

// Puts two raw pass-through features side by side on one rig. The main difference is where the
// number goes: the generic test sends its id as the first parameter byte and checks it in the
// answer, while the manufacturing command uses its number as the function on the wire.
TEST(TestChannelsOnRig, GenericTestAndManufacturingMode) {
    feature_rig rig({0x1800, 0x1801});
    auto generic = rig.get<devio::IFeature1800GenericTest>();
    auto manufacturing = rig.get<devio::IFeature1801ManufacturingMode>();
    ASSERT_TRUE(generic);
    ASSERT_TRUE(manufacturing);
    // The vector starts with one byte, so at(0) is valid even when the call fails and leaves it
    // alone; the fields are built before the result is looked at. If a successful call did not
    // fill it, the text would show first=238 size=1.
    auto test_call = [&](std::uint8_t id, Bytes data) {
        Bytes response{0xEE};
        const bool ok = generic->SendTestCommand(id, std::move(data), &response);
        return sync_text(
            ok, {{"first", response.at(0)}, {"size", static_cast<long long>(response.size())}});
    };
    rig.run_calls(0x1800,
                  {
                      {"the test's answer, whole",
                       {{0, "21 01 02", "21 33"}},
                       [&] {
                           // The expected 33 is decimal for 0x21, the echoed test id, and not the
                           // answer's second byte 33. The response is thus handed over whole, id
                           // included, with the padding up to 16 bytes.
                           return test_call(0x21, {1, 2});
                       },
                       "ok first=33 size=16"},
                      {"another test's answer",
                       {{0, "21", "22"}},
                       [&] { return test_call(0x21, {}); },
                       "fail err=56"},
                      {"test 0 alone",
                       {{0, "00", "00"}},
                       [&] { return test_call(0, {}); },
                       "ok first=0 size=16"},
                      {"without a response vector",
                       {{0, "21", "21"}},
                       [&] { return sync_text(generic->SendTestCommand(0x21, {}, nullptr)); },
                       "ok"},
                  });
    // Nothing is echoed or checked here: the first answer byte is already data, so 44 comes out as
    // 68. Function numbers have four bits on the wire, which makes 15 the highest that can be
    // sent; 16 is refused with no request made.
    auto manufacturing_call = [&](std::uint8_t function, Bytes params) {
        Bytes response{0xEE};
        const bool ok =
            manufacturing->SendManufacturingCommand(function, std::move(params), &response);
        return sync_text(
            ok, {{"first", response.at(0)}, {"size", static_cast<long long>(response.size())}});
    };
    rig.run_calls(0x1801, {
                              {"function 3 with two bytes",
                               {{3, "0A 0B", "44"}},
                               [&] {
                                   return manufacturing_call(3, {0x0A, 0x0B});
                               },
                               "ok first=68 size=16"},
                              {"no parameters",
                               {{15, "", "01"}},
                               [&] { return manufacturing_call(15, {}); },
                               "ok first=1 size=16"},
                              {"a function the device lacks",
                               {{7, "", "", 7}},
                               [&] { return manufacturing_call(7, {}); },
                               "fail err=51"},
                              {"function 16 does not fit",
                               {},
                               [&] { return manufacturing_call(16, {}); },
                               "fail err=46"},
                          });

    // The report interface delivers the event, and the helper base supplies the formatting. The
    // event number is passed to the handler, as the class forwards numbers 0, 7 and 15 alike and
    // leaves their meaning to the subscriber.
    struct generic_listener : devio::Subscriber<devio::IIFeature1800GenericTest::GenericResponse>,
                              infotest_rig_test_listener {
        void onTestResponse(std::int32_t event, const Bytes& payload) override {
            heard.add(text(event, payload));
        }
        rig_heard heard;
    } generic_events;
    struct manufacturing_listener
        : devio::Subscriber<devio::IIFeature1801ManufacturingMode::GenericResponse>,
          infotest_rig_test_listener {
        void onTestResponse(std::int32_t event, const Bytes& payload) override {
            heard.add(text(event, payload));
        }
        rig_heard heard;
    } manufacturing_events;
    generic_events.subscribe(generic, devio::immediate_executor());
    manufacturing_events.subscribe(manufacturing, devio::immediate_executor());
    // One table serves both features, since they must treat the same events in the same way. The
    // short payload AA is heard as AA 00 00, with size 16.
    const std::vector<devio::testing::rig_event_row> events = {
        {"event 0", 0, "01 02 03", "event=0 01 02 03 size=16"},
        {"event 7", 7, "AA", "event=7 AA 00 00 size=16"},
        {"event 15", 15, "", "event=15 00 00 00 size=16"},
    };
    rig.run_events(0x1800, events, [&] { return generic_events.heard.take(); });
    rig.run_events(0x1801, events, [&] { return manufacturing_events.heard.take(); });
    // Events with the numbers 0, 7 and 15 all get through, so the number cannot be what keeps an
    // answer out. Both features must drop it for belonging to another program, here with function
    // 0 for one and 2 for the other.
    rig.run_foreign(0x1800, {{"another program's answer", 0, 3, "21", ""}},
                    [&] { return generic_events.heard.take(); });
    rig.run_foreign(0x1801, {{"another program's answer", 2, 3, "21", ""}},
                    [&] { return manufacturing_events.heard.take(); });
}

// The test does not get a result from forceDeviceReset itself, so success or failure is read from
// the last error and from the log. One capture spans both rows; the successful reset comes first
// and expects no line, so the single line belongs to the refused one.
TEST(DeviceResetOnRig, ResetAndItsFailureLine) {
    feature_rig rig({0x1802});
    auto reset = rig.get<devio::IFeature1802DeviceReset>();
    ASSERT_TRUE(reset);
    devio::testing::xlog_line_capture log;
    auto reset_call = [&] {
        // Clears what an earlier call may have left, so the code read afterwards can only come
        // from this reset.
        devio::set_last_error(devio::ErrorCode::Success);
        reset->forceDeviceReset();
        const auto failed = log.lines_containing("Feature1802DeviceReset::forceDeviceReset failed");
        return "err=" + std::to_string(static_cast<int>(devio::get_last_error().code())) +
               " lines=" + std::to_string(failed.size());
    };
    rig.run_calls(0x1802, {
                              {"reset", {{0, "", ""}}, reset_call, "err=0 lines=0"},
                              {"refused", {{0, "", "", 5}}, reset_call, "err=49 lines=1"},
                          });
}

// Writes out, as hex, the part of the forty-byte test pattern that a given chunk should carry.
// Byte i is 0x10 + i, so (15, 15) is 1F to 2D. The formula must stay the same as the one that
// fills the pattern in the test below.
std::string infotest_rig_data(std::size_t from, std::size_t count) {
    Bytes b;
    for (std::size_t i = from; i < from + count; ++i)
        b.push_back(static_cast<Byte>(0x10 + i));
    return rig_hex(b);
}

// The limits tested here follow from requests with 16 parameter bytes. A write spends one on the
// offset and carries 15 of data; a property spends two, on the id and on the flag with the value,
// and carries 14.
TEST(ConfigurablePropertiesOnRig, Calls) {
    feature_rig rig({0x1806});
    auto properties = rig.get<devio::IFeature1806ConfigurableDeviceProperties>();
    ASSERT_TRUE(properties);
    Bytes forty;
    for (std::size_t i = 0; i < 40; ++i)
        forty.push_back(static_cast<Byte>(0x10 + i));
    Bytes fourteen(14);
    for (std::size_t i = 0; i < 14; ++i)
        fourteen[i] = static_cast<Byte>(0xA0 + i);
    // Forty bytes split into 15, 15 and 10, at offsets 0, 0x0F and 0x1E. After a failed chunk no
    // further request may follow, so that row lists just one. Nine bytes from 0xF8 would end at
    // 256, beyond what the offset byte can address, and the whole write is refused before its
    // first chunk.
    rig.run_calls(
        0x1806,
        {
            {"forty bytes in three chunks",
             {{1, "00 " + infotest_rig_data(0, 15), ""},
              {1, "0F " + infotest_rig_data(15, 15), ""},
              {1, "1E " + infotest_rig_data(30, 10), ""}},
             [&] { return sync_text(properties->WriteData(0, forty, 0)); },
             "ok"},
            {"chunks follow the first offset",
             {{1, "20 " + infotest_rig_data(0, 15), ""}, {1, "2F " + infotest_rig_data(15, 1), ""}},
             [&] {
                 // Sixteen bytes is one more than fits, so a second chunk carries a single byte,
                 // at 0x20 + 15 = 0x2F.
                 return sync_text(
                     properties->WriteData(0x20, Bytes(forty.begin(), forty.begin() + 16), 0));
             },
             "ok"},
            {"empty data is the offset alone",
             {{1, "05", ""}},
             [&] { return sync_text(properties->WriteData(5, {}, 0)); },
             "ok"},
            {"the first failed chunk ends the write",
             {{1, "00 " + infotest_rig_data(0, 15), "", 3}},
             [&] { return sync_text(properties->WriteData(0, forty, 0)); },
             "fail err=47"},
            {"a write past byte 255",
             {},
             [&] { return sync_text(properties->WriteData(0xF8, Bytes(9, 1), 0)); },
             "fail err=46"},
            {"capacity",
             {{0, "", "20"}},
             [&] {
                 // This read must stay ahead of the length rows. They list no capacity request
                 // because its result is cached by then, and they depend on the value 32: a length
                 // of 300 is lowered to 32 and sent as 20, while 5 goes out unchanged.
                 std::int32_t capacity = -1;
                 const bool ok = properties->GetDataCapacity(&capacity);
                 return sync_text(ok, {{"capacity", capacity}});
             },
             "ok capacity=32"},
            // The capacity now comes from the response cache.
            {"length above the capacity",
             {{2, "20", ""}},
             [&] { return sync_text(properties->SetDataLength(300)); },
             "ok"},
            {"length below it",
             {{2, "05", ""}},
             [&] { return sync_text(properties->SetDataLength(5)); },
             "ok"},
            {"function 3",
             {{3, "AB", ""}},
             [&] { return sync_text(properties->SendFunction3(0x1AB)); },
             "ok"},
            {"set property",
             {{4, "05 85 " + rig_hex(fourteen), ""}},
             [&] { return sync_text(properties->SetProperty(5, true, 0x85, fourteen)); },
             "ok"},
            {"set property without the flag",
             {{4, "05 05 " + rig_hex(fourteen), ""}},
             [&] { return sync_text(properties->SetProperty(5, false, 0x85, fourteen)); },
             "ok"},
            {"thirteen data bytes",
             {},
             [&] { return sync_text(properties->SetProperty(5, true, 1, Bytes(13, 1))); },
             "fail err=59"},
            {"get property",
             {{5, "07 00", "07 81 B0 B1"}},
             [&] {
                 // The id, flag and value are sent as well as received: 7, false and 0 go out as
                 // 07 00. In the answer, 81 splits into the flag in the top bit and the value 1 in
                 // the lower seven. The remaining 14 bytes are the data, starting with B0, which
                 // is 176. SetProperty packs the same byte, so 0x85 without the flag becomes 05.
                 std::int32_t id = 7, value = 0;
                 bool flag = false;
                 Bytes data;
                 const bool ok = properties->GetProperty(id, flag, value, data);
                 return sync_text(ok, {{"id", id},
                                       {"flag", flag},
                                       {"value", value},
                                       {"data0", data.at(0)},
                                       {"size", static_cast<long long>(data.size())}});
             },
             "ok id=7 flag=1 value=1 data0=176 size=14"},
            {"get property failed, arguments unchanged",
             {{5, "07 80", "", 2}},
             [&] {
                 // Here the flag starts as true, which makes the second request byte 80. The data
                 // starts with two bytes so that a cleared or resized vector would be seen; "kept"
                 // is printed only if the id, the flag and that size are as they were.
                 std::int32_t id = 7, value = 0;
                 bool flag = true;
                 Bytes data(2, 0xEE);
                 const bool ok = properties->GetProperty(id, flag, value, data);
                 return ok ? "unexpected"
                           : sync_text(ok) +
                                 (id == 7 && flag && data.size() == 2 ? " kept" : " changed");
             },
             "fail err=46 kept"},
        });
}

// Setting a length needs the capacity first, so when that read fails the method passes the read's
// error on and sends no function 2 request. The second row lists the capacity request again, which
// shows that a failed read is not kept in the cache.
TEST(ConfigurablePropertiesOnRig, AFailedCapacityReadSendsNoLength) {
    feature_rig rig({0x1806});
    auto properties = rig.get<devio::IFeature1806ConfigurableDeviceProperties>();
    ASSERT_TRUE(properties);
    rig.run_calls(0x1806, {
                              {"capacity refused",
                               {{0, "", "", 5}},
                               [&] {
                                   // The starting value 99 shows that a failed read sets the
                                   // output to 0 and does not leave it alone. The value is
                                   // appended by hand because sync_text prints only the error when
                                   // the call fails.
                                   std::int32_t capacity = 99;
                                   const bool ok = properties->GetDataCapacity(&capacity);
                                   return sync_text(ok, {{"capacity", capacity}}) +
                                          " capacity=" + std::to_string(capacity);
                               },
                               "fail err=49 capacity=0"},
                              {"so no length",
                               {{0, "", "", 5}},
                               [&] { return sync_text(properties->SetDataLength(3)); },
                               "fail err=49"},
                          });
}

} // namespace
