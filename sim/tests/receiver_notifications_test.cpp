/*
 * Checks the exact bytes a simulated receiver sends the host when its links, pairings or timers
 * change, and how those reports are ordered, timed and counted. Most tests adjust a
 * receiver_description, build a receiver_rig from it, act on rig.receiver and compare what
 * rig.host has collected. The host's list only grows, so a test notes its size before acting, or
 * takes up every expected report before the next exchange. Simulated time moves when a test
 * advances the clock, which lets time-outs and latencies be met to the millisecond. Slots count
 * from 0 but device indexes on the wire from 1, so slot 0 speaks as 01.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ombi/testing/eventually.h"

#include "receiver_test_support.h"

using namespace std::chrono_literals;

namespace {

using namespace ombi::sim;
using namespace ombi::sim::testing;

// One row: an action on a fresh receiver with a mouse in slot 0, and the reports it must cause, as
// hex text that bytes() turns into a report.
struct notification_case {
    const char* what;
    receiver_kind kind;
    std::function<void(simulated_receiver&)> act;
    std::vector<std::string> reports; // what the host receives, in order
};

// The mouse on slot 0: product id 0x6A82, receiver device type 2, battery feature at index 5.
const notification_case k_notification_cases[] = {
    {"a paired device switched off",
     receiver_kind::varrow,
     [](simulated_receiver& r) { r.set_link(0, false); },
     {"10 01 41 04 42 82 6a"}},
    {"a paired device switched on again",
     receiver_kind::halcyn,
     [](simulated_receiver& r) {
         // The fifth byte is the device type, 2, with 0x40 added while the link is down: 0x42
         // after the first call, 0x02 after the second. The product id 0x6A82 follows with its low
         // byte first.
         r.set_link(0, false);
         r.set_link(0, true);
     },
     {"10 01 41 04 42 82 6a", "10 01 41 04 02 82 6a"}},
    {"the host asks for the connection notifications again: they come before the answer",
     receiver_kind::varrow,
     [](simulated_receiver& r) { r.write(bytes("10 ff 80 02 02 00 00")); },
     {"10 01 41 04 02 82 6a", "10 ff 80 02 00 00 00"}},
    {"Varrow unpairing reports the removal after its answer",
     receiver_kind::varrow,
     [](simulated_receiver& r) { r.write(bytes("10 ff 80 b2 03 01 00")); },
     {"10 ff 80 b2 00 00 00", "10 01 40 02 00 00 00"}},
    {"Halcyn unpairing reports the removal after its answer",
     receiver_kind::halcyn,
     [](simulated_receiver& r) {
         // The request is a long report, yet its answer is a short one of 7 bytes.
         r.write(bytes("11 ff 82 c1 03 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
     },
     {"10 ff 82 c1 00 00 00", "10 01 40 02 00 00 00"}},
    {"unpairing an empty slot",
     receiver_kind::varrow_ready,
     [](simulated_receiver& r) { r.write(bytes("10 ff 80 b2 03 02 00")); },
     {"10 ff 8f 80 b2 08 00"}},
    {"unpairing a device index past the slots",
     receiver_kind::halcyn,
     [](simulated_receiver& r) {
         // Index 7 names no slot at all and gets error 0x03, whereas the empty slot in the row
         // above gives 0x08.
         r.write(bytes("11 ff 82 c1 03 07 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
     },
     {"10 ff 8f 82 c1 03 00"}},
    {"another program writes register 0",
     receiver_kind::varrow,
     [](simulated_receiver& r) {
         // The host wrote nothing itself, but it still hears the answer to the other program's
         // write.
         r.foreign_register_zero_write({0, 0, 0});
     },
     {"10 ff 80 00 00 00 00"}},
    {"a paired device's notification comes with its device index",
     receiver_kind::halcyn,
     [](simulated_receiver& r) {
         const std::shared_ptr<simulated_device> mouse = r.slot_device(0);
         // In a lambda this assertion leaves only the lambda. The test goes on and then also fails
         // for want of the report.
         ASSERT_TRUE(mouse);
         mouse->set_battery(10, 5, 0);
     },
     {"11 01 05 00 0a 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00"}},
};

class receiver_notifications : public ::testing::TestWithParam<notification_case> {};

TEST_P(receiver_notifications, ReachTheHostByteForByte) {
    const notification_case& c = GetParam();
    SCOPED_TRACE(c.what);
    receiver_rig rig(receiver_with_mouse(c.kind));
    c.act(rig.receiver);
    const auto got = rig.next(0, c.reports.size());
    // The sizes must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(got.size(), c.reports.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], bytes(c.reports[i])) << "report " << i;
}

// Test names may hold only letters, digits and underscores, so the rows are numbered here and
// their text is given by the trace in the test.
INSTANTIATE_TEST_SUITE_P(table, receiver_notifications, ::testing::ValuesIn(k_notification_cases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// A paired device's battery steps run on the receiver's clock and reach the host with the
// slot's device index.
TEST(ReceiverSlots, APairedDevicesBatteryStepsComeWithItsDeviceIndex) {
    receiver_description d = receiver_with_mouse(receiver_kind::halcyn);
    battery_step step;
    step.after = 30s;
    step.level = 20;
    step.state_of_charge = 20;
    step.charging = 1;
    d.paired.at(0).device.battery_steps.steps = {step};
    // The step leaves these other fields alone, so the expected reports take them from the state
    // the description starts with. The 20 it does set appears as 0x14.
    const battery_state& before = d.paired.at(0).device.battery;
    const report level = bytes("11 01 05 00 14 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    report level_status = level;
    level_status[5] = before.next_level;
    level_status[6] = before.status;
    report unified = bytes("11 01 06 00 14 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00");
    unified[5] = before.level_bits;
    unified[7] = before.external_power;
    receiver_rig rig(d);
    rig.advance(30s);
    // One step that sets fields of two features sends two notifications, the one for feature index
    // 5 first.
    EXPECT_EQ(rig.next(0, 2), (std::vector<report>{level_status, unified}));
}

TEST(ReceiverSlots, AnUnpairedSlotAnswersAsEmptyAndItsDeviceIsLetGo) {
    receiver_rig rig(receiver_with_mouse(receiver_kind::varrow));
    // A weak pointer, so that the test does not itself keep the device alive.
    std::weak_ptr<simulated_device> mouse = rig.receiver.slot_device(0);
    // Takes both the answer and the removal notification, so that the exchanges below see only
    // their own answers.
    rig.exchange(bytes("10 ff 80 b2 03 01 00"), 2);
    EXPECT_EQ(rig.receiver.slot_device(0), nullptr);
    EXPECT_EQ(rig.exchange(bytes("10 01 00 1a 00 00 5a")),
              std::vector<report>{bytes("10 01 8f 00 1a 08 00")});
    // The last two bytes are the paired devices and the free slots: 0 and 6 here, 2 and 4 once two
    // slots are taken.
    EXPECT_EQ(rig.exchange(bytes("10 ff 81 02 00 00 00")),
              std::vector<report>{bytes("10 ff 81 02 00 00 06")});
    // The last reference may be dropped a little after the answer is out, so this polls instead of
    // checking once.
    EXPECT_TRUE(ombi::testing::eventually([&] { return mouse.expired(); }));
}

TEST(ReceiverSlots, ASlotLeftOutOfTheRepeatIsStillCountedAsConnected) {
    receiver_description d = receiver_with_mouse(receiver_kind::varrow);
    // A copy of the mouse's slot, of which only the slot and the device are replaced. Its pairing
    // still says type 2, so the repeat shows 02 with the keyboard's product id, 0x6A75.
    paired_slot second = d.paired[0];
    second.slot = 2;
    second.device = keyboard();
    d.paired.push_back(second);
    d.faults.skip_repeat_slots = {0};
    receiver_rig rig(std::move(d));
    EXPECT_EQ(rig.exchange(bytes("10 ff 81 02 00 00 00")),
              std::vector<report>{bytes("10 ff 81 02 00 02 04")});
    // Slot 2 is device index 3. The count said two devices, but only this one is repeated before
    // the answer.
    EXPECT_EQ(rig.exchange(bytes("10 ff 80 02 02 00 00"), 2),
              std::vector<report>({bytes("10 03 41 04 02 75 6a"), bytes("10 ff 80 02 00 00 00")}));
}

// The host compares the count that the connection state gives with the slots that answer
// its request to repeat their notifications: a paired device that is switched off is in
// both, marked as not linked in its notification.
TEST(ReceiverSlots, ASwitchedOffDeviceIsCountedAndRepeatedAsPaired) {
    receiver_description d = receiver_with_mouse(receiver_kind::varrow);
    paired_slot off = d.paired[0];
    off.slot = 2;
    off.device = keyboard();
    off.pairing.device_type = 1;
    off.link = false;
    d.paired.push_back(off);
    receiver_rig rig(std::move(d));
    EXPECT_EQ(rig.exchange(bytes("10 ff 81 02 00 00 00")),
              std::vector<report>{bytes("10 ff 81 02 00 02 04")});
    // The keyboard's byte is 0x41: type 1, set above, plus 0x40 for the missing link. Slots are
    // repeated in order, and the answer comes last.
    EXPECT_EQ(rig.exchange(bytes("10 ff 80 02 02 00 00"), 3),
              std::vector<report>({bytes("10 01 41 04 02 82 6a"), bytes("10 03 41 04 41 75 6a"),
                                   bytes("10 ff 80 02 00 00 00")}));
}

TEST(ReceiverSlots, ADeviceHeldByATestOutlivesItsReceiver) {
    ombi::platform::manual_clock clock; // outlives both, as a clock must
    std::shared_ptr<simulated_device> mouse;
    {
        simulated_receiver receiver(receiver_with_mouse(receiver_kind::halcyn), "sim:gone", clock);
        mouse = receiver.slot_device(0);
    }
    ASSERT_TRUE(mouse);
    // Its reports have nowhere to go, and nothing calls into the gone receiver.
    mouse->set_battery(1, 0, 0);
    // The write is still accepted, as the end of the receiver does not disconnect the device.
    EXPECT_TRUE(mouse->write(bytes("10 ff 00 1a 00 00 5a")));
}

TEST(ReceiverFirmwareControl, TheControlTimesOutWithANotification) {
    receiver_rig rig(receiver_with_mouse(receiver_kind::halcyn));
    rig.exchange(bytes("11 ff 82 f5 01 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00"));
    // Stops one millisecond short of the time-out, and the last step below makes it exactly 2000
    // ms.
    rig.advance(1999ms);
    // Anything due before the time-out comes first.
    EXPECT_EQ(rig.exchange(bytes("10 ff 81 00 00 00 00")),
              std::vector<report>{bytes("10 ff 81 00 00 00 00")});
    // Taken after the exchange, so the next report looked at can only be one that the final
    // millisecond brings.
    const std::size_t before = rig.host.size();
    rig.advance(1ms);
    EXPECT_EQ(rig.next(before, 1), std::vector<report>{bytes("10 ff 56 00 00 00 00")});
    EXPECT_EQ(rig.exchange(bytes("10 ff 83 f5 00 00 00")),
              std::vector<report>{long_bytes("11 ff 83 f5 00 00 02 00")});
}

TEST(ReceiverLink, AFastDisconnectDropsQueuedReportsAndRefusesWrites) {
    receiver_rig rig(receiver_with_mouse(receiver_kind::varrow));
    int told = 0;
    rig.receiver.set_disconnect_listener([&] { ++told; });
    rig.receiver.write(bytes("10 ff 80 b2 01 00 00")); // schedules the lock's time-out
    rig.host.wait_for(2);
    rig.receiver.disconnect_fast();
    // A second disconnect changes nothing, so the listener is told once.
    rig.receiver.disconnect_fast();
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(rig.receiver.connected());
    EXPECT_FALSE(rig.receiver.write(bytes("10 ff 81 00 00 00 00")));
    rig.receiver.reconnect();
    EXPECT_EQ(rig.exchange(bytes("10 ff 81 00 00 00 00")),
              std::vector<report>{bytes("10 ff 81 00 00 00 00")});
    // Two reports came before the disconnect and one answer after the reconnect, and nothing else.
    EXPECT_EQ(rig.host.size(), 3u);
}

} // namespace

namespace {

// The report latency is the time from a request to its answer, also for a paired device
// behind the receiver (whose answer is not delayed again on its way through), and each
// report handed to the host is counted as an answer or a notification.
TEST(ReceiverTiming, EveryReportTakesTheLatencyOnceAndIsCountedByKind) {
    receiver_description d = receiver_with_mouse(receiver_kind::halcyn);
    d.timings.latency = 5ms;
    receiver_rig rig(std::move(d));
    struct step {
        const char* what;
        std::function<void(simulated_receiver&)> act;
        // Running totals over the whole table, not counts for a single step, so the order of the
        // rows matters.
        std::size_t answers, notifications; // counted so far
    };
    const step steps[] = {
        {"a register read", [](simulated_receiver& r) { r.write(bytes("10 ff 81 00 00 00 00")); },
         1, 0},
        {"a request to the paired device",
         [](simulated_receiver& r) { r.write(bytes("10 01 00 1a 00 00 5a")); }, 2, 0},
        {"an error answer of the paired device",
         [](simulated_receiver& r) { r.write(bytes("10 01 3f 0a 00 00 00")); }, 3, 0},
        {"a notification of the paired device",
         [](simulated_receiver& r) {
             const std::shared_ptr<simulated_device> mouse = r.slot_device(0);
             ASSERT_TRUE(mouse);
             mouse->set_battery(10, 5, 0);
         },
         3, 1},
        {"a register error", [](simulated_receiver& r) { r.write(bytes("10 ff 81 c1 00 00 00")); },
         4, 1},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.what);
        const std::size_t before = rig.host.size();
        s.act(rig.receiver);
        // Waits until delivery is held on the clock, so that the report goes out because of the
        // advance below.
        ASSERT_TRUE(rig.clock.wait_for_waiters(1));
        rig.clock.advance(5ms);
        // A single advance of 5 ms must be enough. If the paired device and the receiver each
        // added the latency, its answer would need 10 ms and this wait would fail.
        ASSERT_TRUE(rig.host.wait_for(before + 1));
        EXPECT_EQ(rig.receiver.answers_sent(), s.answers);
        EXPECT_EQ(rig.receiver.notifications_sent(), s.notifications);
    }
}

} // namespace
