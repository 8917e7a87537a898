#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ombi/platform/clock.h"
#include "ombi/sim/simulated_device.h"
#include "sim_test_support.h"

using namespace std::chrono_literals;

namespace {

using ombi::sim::error_form;
using ombi::sim::report;
using ombi::sim::testing::long_answer;

const report k_ping = {0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x5A};
const report k_pong = long_answer({0x11, 0xFF, 0x00, 0x1A}, {0x04, 0x02, 0x5A});

struct knobs : ::testing::Test {
    ombi::platform::manual_clock clock;
    ombi::sim::testing::collector host;
    ombi::sim::simulated_device device{ombi::sim::testing::mouse(), "sim:knobs", clock};

    void SetUp() override { host.attach(device); }

    // Lets the delivery thread run what is due now: a later ping with no latency is
    // delivered after everything queued before it that is due.
    void settle(std::size_t expected) { ASSERT_TRUE(host.wait_for(expected)); }
};

TEST_F(knobs, LatencyHoldsAnswersUntilTheClockGetsThere) {
    device.set_latency(1ms);
    device.write(k_ping);
    ASSERT_TRUE(clock.wait_for_waiters(1));
    EXPECT_EQ(host.size(), 0u);
    clock.advance(999us);
    ASSERT_TRUE(clock.wait_for_waiters(1));
    EXPECT_EQ(host.size(), 0u);
    clock.advance(1us);
    settle(1);
    EXPECT_EQ(host.reports()[0], k_pong);
}

TEST_F(knobs, ASilentDeviceAnswersNothingAndSendsNoEvents) {
    device.set_silent(true);
    device.write(k_ping);
    device.set_battery(10, 5, 0);
    device.set_silent(false);
    const report ping2 = {0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x5B};
    device.write(ping2);
    settle(1);
    EXPECT_EQ(host.reports(),
              std::vector<report>({long_answer({0x11, 0xFF, 0x00, 0x1A}, {0x04, 0x02, 0x5B})}));
}

TEST_F(knobs, ALateAnswerComesAfterTheExtraDelay) {
    device.set_extra_delay(5s);
    device.write(k_ping);
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(4s);
    ASSERT_TRUE(clock.wait_for_waiters(1));
    EXPECT_EQ(host.size(), 0u);
    // Events are not held back by it.
    device.set_battery(40, 20, 0);
    settle(1);
    EXPECT_EQ(host.reports()[0][2], 0x05) << "battery notification first";
    clock.advance(1s);
    settle(2);
    EXPECT_EQ(host.reports()[1], k_pong);
}

TEST_F(knobs, AnswerTwiceRepeatsEachAnswer) {
    device.set_answer_twice(true);
    device.write(k_ping);
    settle(2);
    EXPECT_EQ(host.reports(), std::vector<report>({k_pong, k_pong}));
}

TEST_F(knobs, ForcedErrorsComeInEitherFormForTheirCount) {
    struct row {
        error_form form;
        std::uint8_t number;
        report answer;
    };
    const row rows[] = {
        {error_form::vexil20, 0x08, {0x10, 0xFF, 0xFF, 0x00, 0x1A, 0x08, 0x00}},
        {error_form::vexil10, 0x07, {0x10, 0xFF, 0x8F, 0x00, 0x1A, 0x07, 0x00}},
    };
    std::size_t seen = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.form));
        device.fail_next(0x00, 1, r.form, r.number, 2);
        for (int i = 0; i < 3; ++i)
            device.write(k_ping);
        seen += 3;
        settle(seen);
        const auto got = host.reports();
        EXPECT_EQ(got[seen - 3], r.answer);
        EXPECT_EQ(got[seen - 2], r.answer);
        EXPECT_EQ(got[seen - 1], k_pong) << "only the next two fail";
    }
}

TEST_F(knobs, AForcedErrorTouchesOnlyItsFunction) {
    device.fail_next(0x00, 0, error_form::vexil20, 0x04);
    device.write(k_ping);
    settle(1);
    EXPECT_EQ(host.reports()[0], k_pong);
}

TEST_F(knobs, AFastDisconnectDropsQueuedAnswersAndRefusesWrites) {
    std::atomic<int> told{0};
    device.set_disconnect_listener([&] { ++told; });
    device.set_latency(10ms);
    device.write(k_ping);
    device.disconnect_fast();
    device.disconnect_fast();
    EXPECT_EQ(told.load(), 1);
    EXPECT_FALSE(device.connected());
    EXPECT_FALSE(device.write(k_ping));
    clock.advance(1s);
    device.reconnect();
    device.set_latency(0ms);
    device.write(k_ping);
    settle(1);
    EXPECT_EQ(host.reports(), std::vector<report>({k_pong}));
}

TEST_F(knobs, AnotherProgramsAnswerCarriesItsSoftwareId) {
    device.answer_foreign_request(0x3, 0x04, 1, {0xAB, 0xCD});
    settle(1);
    EXPECT_EQ(host.reports()[0], long_answer({0x11, 0xFF, 0x04, 0x13}, {0xAB, 0xCD}));
    EXPECT_EQ(device.cookie(), 0xABCD) << "the other program's write took effect";
    EXPECT_EQ(device.reports_received(), 0u) << "the host wrote nothing";
}

TEST_F(knobs, StateChangesAreNotifiedWithSoftwareIdZero) {
    device.set_battery(20, 10, 1);
    device.set_unified_battery(15, 0x02, 0x01, 0x01);
    device.send_wireless_status(true, true, false);
    settle(3);
    const auto got = host.reports();
    EXPECT_EQ(got[0], long_answer({0x11, 0xFF, 0x05, 0x00}, {20, 10, 1}));
    EXPECT_EQ(got[1], long_answer({0x11, 0xFF, 0x06, 0x00}, {15, 0x02, 0x01, 0x01}));
    EXPECT_EQ(got[2], long_answer({0x11, 0xFF, 0x07, 0x00}, {1, 1, 0}));
    // The new state is what the functions answer from now on.
    device.write({0x10, 0xFF, 0x05, 0x0A, 0, 0, 0});
    settle(4);
    EXPECT_EQ(host.reports()[3], long_answer({0x11, 0xFF, 0x05, 0x0A}, {20, 10, 1}));
}

// The description's battery steps, on the device's clock: each step at its time, the event of
// each feature whose fields it names (the others keep their values), the functions answering
// the new state, and the round again from its first step.
TEST(Knobs, BatteryStepsChangeTheBatteryOnTheClock) {
    using ombi::sim::battery_step;
    ombi::platform::manual_clock clock;
    ombi::sim::device_description d = ombi::sim::testing::mouse();
    d.battery.level = 50;
    d.battery.next_level = 30;
    d.battery.status = 0;
    d.battery.state_of_charge = 80;
    d.battery.level_bits = 0x04;
    d.battery.charging = 0;
    d.battery.external_power = 0;
    battery_step drain;
    drain.after = 10s;
    drain.level = 40;
    drain.status = 1;
    battery_step charge;
    charge.after = 5s;
    charge.state_of_charge = 25;
    charge.charging = 1;
    d.battery_steps.steps = {drain, charge};
    d.battery_steps.repeat = true;
    ombi::sim::testing::collector host;
    ombi::sim::simulated_device device(d, "sim:steps", clock);
    host.attach(device);

    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(10s - 1ms);
    ASSERT_TRUE(clock.wait_for_waiters(1));
    EXPECT_EQ(host.size(), 0u) << "nothing before the first step's time";
    clock.advance(1ms);
    ASSERT_TRUE(host.wait_for(1));
    EXPECT_EQ(host.reports()[0], long_answer({0x11, 0xFF, 0x05, 0x00}, {40, 30, 1}));
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(5s);
    ASSERT_TRUE(host.wait_for(2));
    EXPECT_EQ(host.reports()[1], long_answer({0x11, 0xFF, 0x06, 0x00}, {25, 0x04, 1, 0}));
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(10s);
    ASSERT_TRUE(host.wait_for(3));
    EXPECT_EQ(host.reports()[2], long_answer({0x11, 0xFF, 0x05, 0x00}, {40, 30, 1}))
        << "the round starts again";
    EXPECT_EQ(host.size(), 3u) << "one event a step";
    device.write({0x10, 0xFF, 0x06, 0x1A, 0, 0, 0});
    ASSERT_TRUE(host.wait_for(4));
    EXPECT_EQ(host.reports()[3], long_answer({0x11, 0xFF, 0x06, 0x1A}, {25, 0x04, 1, 0}));
}

// A wake-up later than a step's time (a thread that slept, one advance over several steps) does
// not move the steps after it: the next is due from the time the step was due. Steps of 10 s and
// 5 s and one advance of 15 s bring both events, before an answer asked for after the first.
TEST(Knobs, BatteryStepsAreTimedFromTheirDueTimeNotFromTheWakeUp) {
    using ombi::sim::battery_step;
    ombi::platform::manual_clock clock;
    ombi::sim::device_description d = ombi::sim::testing::mouse();
    d.battery.level = 50;
    d.battery.next_level = 30;
    d.battery.status = 0;
    battery_step first;
    first.after = 10s;
    first.level = 40;
    battery_step second;
    second.after = 5s;
    second.level = 35;
    d.battery_steps.steps = {first, second};
    ombi::sim::testing::collector host;
    ombi::sim::simulated_device device(d, "sim:late", clock);
    host.attach(device);

    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(15s);
    ASSERT_TRUE(host.wait_for(1));
    // The second step, due with the first one's event, is taken before that event goes out;
    // the answer is queued behind both.
    device.write(k_ping);
    for (;;) {
        const auto got = host.reports();
        if (std::find(got.begin(), got.end(), k_pong) != got.end())
            break;
        ASSERT_TRUE(host.wait_for(got.size() + 1)) << "no answer to the ping";
    }
    EXPECT_EQ(host.reports(),
              std::vector<report>({long_answer({0x11, 0xFF, 0x05, 0x00}, {40, 30, 0}),
                                   long_answer({0x11, 0xFF, 0x05, 0x00}, {35, 30, 0}), k_pong}));
}

// Steps that are not repeated end with the last; steps that take no time are not repeated, as
// their round would never let the device do anything else.
TEST(Knobs, BatteryStepsEndUnlessRepeated) {
    for (const auto after : {std::chrono::milliseconds(3), std::chrono::milliseconds(0)}) {
        SCOPED_TRACE(after.count());
        ombi::platform::manual_clock clock;
        ombi::sim::device_description d = ombi::sim::testing::mouse();
        ombi::sim::battery_step step;
        step.after = after;
        step.level = 9;
        d.battery_steps.steps = {step};
        d.battery_steps.repeat = after.count() == 0;
        ombi::sim::testing::collector host;
        ombi::sim::simulated_device device(d, "sim:once", clock);
        host.attach(device);
        // The step's time was taken when the device was made. A step due at once may be taken
        // before the host is there to hear its event, as with a device nobody listens to yet:
        // the function then answers its level.
        clock.advance(after);
        if (after.count() > 0)
            ASSERT_TRUE(host.wait_for(1));
        clock.advance(1h);
        // Until `wanted` is heard; an event of the step may come before or after it.
        const auto hear = [&](const std::function<bool(const report&)>& wanted) {
            for (;;) {
                const auto r = host.reports();
                if (std::any_of(r.begin(), r.end(), wanted))
                    return true;
                if (!host.wait_for(r.size() + 1))
                    return false;
            }
        };
        device.write(k_ping);
        ASSERT_TRUE(hear([](const report& r) { return r == k_pong; }));
        device.write({0x10, 0xFF, 0x05, 0x0A, 0, 0, 0});
        const auto is_level = [](const report& r) { return r.size() > 6 && r[3] == 0x0A; };
        ASSERT_TRUE(hear(is_level));
        const auto reports = host.reports();
        const auto level = *std::find_if(reports.begin(), reports.end(), is_level);
        EXPECT_EQ(level[4], 9) << "the level the step set";
        const auto event = long_answer({0x11, 0xFF, 0x05, 0x00}, {9, level[5], level[6]});
        const auto events = std::count(reports.begin(), reports.end(), event);
        EXPECT_EQ(static_cast<std::size_t>(events) + 2, reports.size()) << "nothing else";
        if (after.count() > 0)
            EXPECT_EQ(events, 1) << "one step, not a second";
        else
            EXPECT_LE(events, 1) << "no second step";
    }
}

TEST(Knobs, ADeviceWithoutTheFeatureSendsNoNotification) {
    ombi::sim::testing::collector host;
    ombi::sim::simulated_device device(
        ombi::sim::load_description(ombi::sim::testing::data_file("receiver_like.json")),
        "sim:bare");
    host.attach(device);
    device.set_battery(1, 1, 1);
    device.send_wireless_status(true, false, false);
    device.write({0x10, 0xFF, 0x00, 0x1A, 0, 0, 0});
    ASSERT_TRUE(host.wait_for(1));
    EXPECT_EQ(host.reports()[0][2], 0x8F) << "only the answer to the write";
}

TEST(Knobs, APathWithSpacesIsRefused) {
    EXPECT_THROW(ombi::sim::simulated_device(ombi::sim::testing::mouse(), "sim: mouse"),
                 std::invalid_argument);
    EXPECT_THROW(ombi::sim::simulated_device(ombi::sim::testing::mouse(), ""),
                 std::invalid_argument);
}

} // namespace
