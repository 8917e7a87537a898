// Feature 0x1000 on the feature rig: the worked example of call rows and event rows.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "devio/features/ifeature_1000_battery_level_status.h"
#include "devio/runtime/immediate_executor.h"
#include "support/feature_rig.h"

namespace {

using devio::IFeature1000BatteryUnifiedLevelStatus;
using devio::IIFeature1000BatteryUnifiedLevelStatus;
using devio::testing::feature_rig;
using devio::testing::sync_text;

// Turns each notification into one line of text, so that an event row can state the expected
// callback as a plain string. The text goes through heard_, and take() hands it to the rig after
// the event has been sent.
class battery_rig_listener
    : public devio::Subscriber<IIFeature1000BatteryUnifiedLevelStatus::Report> {
public:
    void onBatteryLevelStatus(std::int16_t level, std::int16_t next, std::int16_t status) override {
        // The longest line, with three values of -32768, takes 38 characters, so 64 leaves room
        // for it and its terminator.
        char line[64];
        std::snprintf(line, sizeof line, "level=%d next=%d status=%d", level, next, status);
        heard_.add(line);
    }
    std::string take() { return heard_.take(); }

private:
    devio::testing::rig_heard heard_;
};

// The order of the members matters: rig must be built before battery, whose initializer asks it
// for the feature, and battery is released first.
struct BatteryLevelStatusRig : ::testing::Test {
    feature_rig rig{{0x1000}};
    std::shared_ptr<IFeature1000BatteryUnifiedLevelStatus> battery =
        rig.get<IFeature1000BatteryUnifiedLevelStatus>();

    // The outputs start at -1, a value that an unsigned answer byte cannot produce, so an output
    // the call left unwritten would show up in the text. After a refused call the expected text
    // holds only the error.
    std::string level_status() {
        std::int16_t level = -1, next = -1, status = -1;
        const bool ok = battery->GetBatteryLevelStatus(&level, &next, &status);
        return sync_text(ok, {{"level", level}, {"next", next}, {"status", status}});
    }
    // The same scheme for function 1, whose nominal life takes two bytes: 01 2C is read as 0x012C,
    // which is 300.
    std::string capability() {
        std::int16_t levels = -1, flags = -1;
        std::int32_t life = -1, critical = -1;
        const bool ok = battery->GetBatteryCapability(&levels, &flags, &life, &critical);
        return sync_text(
            ok, {{"levels", levels}, {"flags", flags}, {"life", life}, {"critical", critical}});
    }
};

TEST_F(BatteryLevelStatusRig, Calls) {
    ASSERT_TRUE(battery);
    // A row holds its name, the scripted exchange (function, parameters, answer bytes, and an
    // error number where the device refuses), the call to make and the expected text. The refusal
    // with 5 reaches the caller as last error 49.
    rig.run_calls(
        0x1000,
        {
            {"the three bytes of the answer",
             {{0, "", "32 1E 00"}},
             [&] { return level_status(); },
             "ok level=50 next=30 status=0"},
            // The values are 16 bits wide but hold unsigned bytes: 0xFF stays 255.
            {"bytes above 0x7F",
             {{0, "", "FF 80 FF"}},
             [&] { return level_status(); },
             "ok level=255 next=128 status=255"},
            {"null outputs are skipped",
             {{0, "", "32 1E 00"}},
             [&] { return sync_text(battery->GetBatteryLevelStatus(nullptr, nullptr, nullptr)); },
             "ok"},
            {"the device refuses", {{0, "", "", 5}}, [&] { return level_status(); }, "fail err=49"},
            {"capability, the nominal life high byte first",
             {{1, "", "04 05 01 2C 05"}},
             [&] { return capability(); },
             "ok levels=4 flags=5 life=300 critical=5"},
        });
}

TEST_F(BatteryLevelStatusRig, Events) {
    ASSERT_TRUE(battery);
    battery_rig_listener listener;
    listener.subscribe(battery, devio::immediate_executor());
    // An event row holds its name, the event number, the payload and the text the listener should
    // produce. Payload 14 0A 01 gives 20, 10 and 1 in callback order. The last lambda lets the rig
    // collect what was heard.
    rig.run_events(0x1000,
                   {
                       {"a level change", 0, "14 0A 01", "level=20 next=10 status=1"},
                       // Every event number carries the same layout.
                       {"another event number", 3, "05 00 02", "level=5 next=0 status=2"},
                   },
                   [&] { return listener.take(); });
}

// The answers of the description's model, without a script.
TEST_F(BatteryLevelStatusRig, TheModelAnswersFromTheDescription) {
    ASSERT_TRUE(battery);
    EXPECT_EQ(level_status(), "ok level=50 next=30 status=0");
    EXPECT_EQ(capability(), "ok levels=4 flags=5 life=300 critical=5");
    battery_rig_listener listener;
    listener.subscribe(battery, devio::immediate_executor());
    // The new state must show up twice: in the next answer to a call, and in the notification the
    // listener received.
    rig.model().set_battery(20, 10, 1);
    // The answer comes after the notification, which has been heard by then.
    EXPECT_EQ(level_status(), "ok level=20 next=10 status=1");
    EXPECT_EQ(listener.take(), "level=20 next=10 status=1");
}

} // namespace
