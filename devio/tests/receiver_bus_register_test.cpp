// The receiver bus's slot table, its bits of register 0 and its activity read, against the
// simulated receivers.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/receiver/varrow_bus.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/last_error.h"
#include "ombi/platform/clock.h"
#include "ombi/testing/eventually.h"
#include "support/receiver_bus_rig.h"

namespace {

using devio::ErrorCode;
using devio::testing::bus_rig;
using devio::testing::failure_code;
using devio::testing::receiver_with_mice;
using devio::testing::receiver_with_mouse;
using ombi::sim::receiver_kind;
using ombi::testing::eventually;
using Register = std::array<std::uint8_t, 3>;
using Texts = std::vector<std::string>;

// In these commands 81 reads a register and 80 writes one; the byte after it is the register, here
// 0. A write carries the three new register bytes next, as in "10 ff 80 00 00 01 00".
const std::string k_read0 = "10 ff 81 00 00 00 00";

class RegisterZero : public ::testing::TestWithParam<receiver_kind> {
protected:
    // Only the clock is shared by the fixture. Each test builds its own rig, because the
    // receiver's description and the rig's flags differ between tests.
    ombi::platform::manual_clock clock;
};

// The manager's subscription turns the notifications on; the receiver's answer to that write
// is also its "register 0 written" notice, which costs one read and no second write.
TEST_P(RegisterZero, TheManagersSubscriptionTurnsNotificationsOnOnce) {
    bus_rig rig(clock, receiver_with_mouse(GetParam()));
    // The second read is the last command expected, so waiting for it, then for quiet, gives a
    // write too many the time to show up.
    ASSERT_TRUE(rig.wait_written(k_read0, 2));
    rig.quiesce();
    EXPECT_EQ(rig.commands(), (Texts{k_read0, "10 ff 80 00 00 01 00", k_read0}));
    EXPECT_EQ(rig.model->register_zero(), (Register{0x00, 0x01, 0x00}));
    ASSERT_TRUE(eventually([&] { return rig.bus->notifications_enabled(); }));

    // The bit is already set, so enabling again succeeds without a command and the count stays at
    // three.
    EXPECT_EQ(failure_code(rig.bus->enable_receiver_notifications()), ErrorCode::Success);
    rig.quiesce();
    EXPECT_EQ(rig.commands().size(), 3u);
}

TEST_P(RegisterZero, AnInactiveSessionWritesNothingUntilItBecomesActive) {
    bus_rig rig(clock, receiver_with_mouse(GetParam()), true, false);
    rig.quiesce();
    EXPECT_EQ(rig.commands(), Texts{});
    // Enumerating in an inactive session reports success although nothing is sent, so a caller
    // cannot tell from the result that the devices were asked for.
    EXPECT_EQ(failure_code(rig.bus->enumerate_devices()), ErrorCode::Success);
    rig.quiesce();
    EXPECT_EQ(rig.commands(), Texts{});

    // Becoming active sends what was held back: the notification bit in register 0 and the write
    // of 02 to register 2 for the enumeration.
    ASSERT_TRUE(rig.manager->set_active(true));
    ASSERT_TRUE(eventually([&] { return rig.model->register_zero() == Register{0, 0x01, 0}; }));
    ASSERT_TRUE(rig.wait_written("10 ff 80 02 02", 1));
}

TEST_P(RegisterZero, SoftwarePresentIsSetOnceAndClearedByShutdown) {
    bus_rig rig(clock, receiver_with_mouse(GetParam()));
    ASSERT_TRUE(rig.enumerate());
    const std::shared_ptr<devio::VarrowDevice> mouse = rig.bus->slot_device(0);
    ASSERT_TRUE(mouse);

    ASSERT_EQ(failure_code(mouse->set_software_present_async()), ErrorCode::Success);
    // 0x09 is the notification bit 0x01 together with the software-present bit 0x08: setting the
    // second must keep the first.
    EXPECT_EQ(rig.model->register_zero(), (Register{0x00, 0x09, 0x00}));
    rig.quiesce();
    // Only writes to register 0 are counted, so the repeated request is judged by its writes
    // whatever else was sent.
    const std::size_t writes = rig.written_count("10 ff 80 00");
    EXPECT_EQ(failure_code(mouse->set_software_present_async()), ErrorCode::Success);
    rig.quiesce();
    EXPECT_EQ(rig.written_count("10 ff 80 00"), writes);

    ASSERT_EQ(failure_code(mouse->parent_shutdown_async()), ErrorCode::Success);
    // Shutdown takes back bit 0x08 alone, from 0x09 to 0x01, so the notifications stay on.
    EXPECT_EQ(rig.model->register_zero(), (Register{0x00, 0x01, 0x00}));
    EXPECT_FALSE(rig.bus->software_present());
    rig.quiesce();
    // With the bit already cleared, a second shutdown must add no command at all, so every command
    // is counted here and not just the writes.
    const std::size_t after_shutdown = rig.commands().size();
    EXPECT_EQ(failure_code(rig.bus->shutdown_async()), ErrorCode::Success);
    rig.quiesce();
    EXPECT_EQ(rig.commands().size(), after_shutdown);
}

TEST_P(RegisterZero, ShutdownBeforeAnyConfiguredDeviceSendsNothing) {
    bus_rig rig(clock, receiver_with_mouse(GetParam()), false);
    EXPECT_EQ(failure_code(rig.bus->shutdown_async()), ErrorCode::Success);
    rig.quiesce();
    EXPECT_EQ(rig.commands(), Texts{});
}

// A software-present command that failed must not count as done: the next configured device
// tries again.
TEST_P(RegisterZero, AFailedSoftwarePresentIsTriedAgainOnTheNextOccasion) {
    ombi::sim::receiver_description d = receiver_with_mouse(GetParam());
    // The simulated receiver refuses a write (80) of register 0 with error 3 a single time. The
    // first attempt below fails as an invalid value and the second gets through.
    d.faults.registers.push_back({0x80, 0x00, 0x03, 1});
    bus_rig rig(clock, d, false);

    EXPECT_EQ(failure_code(rig.bus->set_software_present_async()), ErrorCode::Vxl10InvalidValue);
    EXPECT_EQ(rig.model->register_zero(), (Register{0x00, 0x00, 0x00}));
    // The flag may drop a little after the failure is reported, hence the wait. If it stayed up,
    // the next request would count as done already and send nothing.
    ASSERT_TRUE(eventually([&] { return !rig.bus->software_present(); }));

    EXPECT_EQ(failure_code(rig.bus->set_software_present_async()), ErrorCode::Success);
    // The receiver reports its register written, and the bus may already have put its
    // notification bit back beside it: only the software-present bit is this test's.
    const Register after = rig.model->register_zero();
    EXPECT_EQ(after[1] & 0x08, 0x08);
    EXPECT_TRUE(rig.bus->software_present());
}

// Another program clears register 0: the bus puts back the bits it had set, and only those.
TEST_P(RegisterZero, AForeignWriteGetsBackTheBitsThisBusSet) {
    // The restored values leave the third byte at 0; the comparison below puts in the 0x04 that
    // the other program wrote.
    struct row {
        const char* what;
        bool software_present;
        Register restored;
    };
    const row rows[] = {
        {"notifications only", false, {0x00, 0x01, 0x00}},
        {"notifications and software present", true, {0x00, 0x09, 0x00}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        bus_rig rig(clock, receiver_with_mouse(GetParam()));
        // The bus can only put back a bit it has set, so the notifications have to be on before
        // the foreign write.
        ASSERT_TRUE(eventually([&] { return rig.bus->notifications_enabled(); }));
        if (r.software_present) {
            ASSERT_EQ(failure_code(rig.bus->set_software_present_async()), ErrorCode::Success);
        }
        // The bus's own writes come back as register notices too; they are dealt with first, so
        // that what follows is the answer to the foreign write.
        rig.quiesce();

        // The write clears the bus's bits and sets 0x04 in the third byte. With software present,
        // the register must go from 00 00 04 to 00 09 04, keeping the other program's bit.
        rig.model->foreign_register_zero_write({0x00, 0x00, 0x04});
        ASSERT_TRUE(eventually([&] {
            return rig.model->register_zero() ==
                   Register{r.restored[0], r.restored[1], static_cast<std::uint8_t>(0x04)};
        }));
    }
}

INSTANTIATE_TEST_SUITE_P(BothFamilies, RegisterZero,
                         ::testing::Values(receiver_kind::halcyn, receiver_kind::varrow));

// ---- Slot table ----------------------------------------------------------------------------

TEST(ReceiverSlots, DevicesAreTheOccupiedSlotsInSlotOrder) {
    ombi::platform::manual_clock clock;
    // Slots 3 and 1 are given out of order so that the result shows the sorting. The simulated
    // mouse in slot n has pid 0x6A90 + n and device index n + 1: slot 3 gives 0x6A93 and index 4.
    bus_rig rig(clock, receiver_with_mice(receiver_kind::varrow, {3, 1}));
    ASSERT_TRUE(rig.enumerate());
    Texts seen;
    for (const auto& d : rig.bus->devices())
        seen.push_back(d->path() + " " + std::to_string(d->product_id()) + " " +
                       std::to_string(d->device_index()));
    EXPECT_EQ(seen, (Texts{"sim:varrow0:1 " + std::to_string(0x6A91) + " 2",
                           "sim:varrow0:3 " + std::to_string(0x6A93) + " 4"}));
    const std::shared_ptr<devio::VarrowDevice> second = rig.bus->slot_device(1);
    ASSERT_TRUE(second);
    // The device refers to its bus weakly, so the pointer has to be locked; the cast gives both
    // sides the same type.
    EXPECT_EQ(second->bus().lock(), std::static_pointer_cast<devio::IHardwareBus>(rig.bus));
    // An empty slot, the first number past the six slots and a negative number all give a null
    // pointer.
    EXPECT_FALSE(rig.bus->slot_device(0));
    EXPECT_FALSE(rig.bus->slot_device(6));
    EXPECT_FALSE(rig.bus->slot_device(-1));
}

TEST(ReceiverSlots, AnEmptyListClearsTheLastError) {
    ombi::platform::manual_clock clock;
    bus_rig rig(clock, receiver_with_mice(receiver_kind::halcyn, {}), false);
    // The error is planted first, since otherwise a Success left from before would pass. Clearing
    // it lets a caller tell an empty list from a failed call.
    devio::set_last_error(ErrorCode::NotConnected, "left over", 0);
    EXPECT_TRUE(rig.bus->devices().empty());
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::Success);
}

// ---- Activity ------------------------------------------------------------------------------

TEST(ReceiverActivity, EachCounterGoesToTheDeviceOfItsSlot) {
    // The simulated counter of slot n is 10 + n, so slots 0 and 2 show 10 and 12. A bus that dealt
    // the counters out by position in the device list would give the second device 11.
    struct row {
        const char* what;
        int slot_count;
        std::vector<int> paired_slots;
        std::vector<unsigned> activities; // in slot order
    };
    const row rows[] = {
        {"two of six slots", 6, {0, 2}, {10, 12}},
        // The receiver always answers six counters: those beyond the slots are not read.
        {"one slot", 1, {0}, {10}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ombi::platform::manual_clock clock;
        ombi::sim::receiver_description d =
            receiver_with_mice(receiver_kind::varrow, r.paired_slots);
        // The slot count has to be set before the rig is built from the description.
        d.slot_count = r.slot_count;
        bus_rig rig(clock, d);
        ASSERT_TRUE(rig.enumerate());
        ASSERT_TRUE(rig.bus->get_activity());
        std::vector<unsigned> seen;
        for (const auto& device : rig.bus->devices())
            seen.push_back(device->activity());
        EXPECT_EQ(seen, r.activities);
    }
}

TEST(ReceiverActivity, AFailedReadIsFalse) {
    ombi::platform::manual_clock clock;
    ombi::sim::receiver_description d = receiver_with_mouse(receiver_kind::halcyn);
    // The fault hits the long register read (83) of register B3, which the activity read needs;
    // the enumeration below still succeeds.
    d.faults.registers.push_back({0x83, 0xB3, 0x02, -1});
    bus_rig rig(clock, d);
    ASSERT_TRUE(rig.enumerate());
    EXPECT_FALSE(rig.bus->get_activity());
    const std::shared_ptr<devio::VarrowDevice> mouse = rig.bus->slot_device(0);
    ASSERT_TRUE(mouse);
    // A failed read leaves the device's activity at 0.
    EXPECT_EQ(mouse->activity(), 0u);
}

} // namespace

namespace {

class SlotDeviceCore : public ::testing::TestWithParam<receiver_kind> {
protected:
    ombi::platform::manual_clock clock;
};

// A Device on a slot asks its receiver for the software-present bit when first configured and
// gives it back at shutdown; its pairing records come from the receiver too.
TEST_P(SlotDeviceCore, TheDeviceOnASlotUsesItsReceiver) {
    bus_rig rig(clock, receiver_with_mouse(GetParam()));
    // The configuration cookie policy is what makes a device claim its receiver.
    rig.manager->configuration->set(devio::ResetPolicy2, true);
    ASSERT_TRUE(rig.enumerate());
    const std::shared_ptr<devio::VarrowDevice> slot = rig.bus->slot_device(0);
    ASSERT_TRUE(slot);
    rig.build_device(slot);
    const std::shared_ptr<devio::Device> mouse = rig.device_on(slot->path());
    ASSERT_TRUE(mouse);
    rig.quiesce();
    // Building the device does not claim the receiver yet; the bit appears only with the
    // set_configured call below.
    EXPECT_EQ(rig.model->register_zero()[1] & 0x08, 0);

    const std::shared_ptr<devio::IFeature> root = mouse->feature_by_index(0);
    ASSERT_TRUE(root) << devio::get_last_error().to_string();
    ASSERT_TRUE(mouse->set_configured(root)) << devio::get_last_error().to_string();
    EXPECT_EQ(rig.model->register_zero()[1] & 0x08, 0x08);
    EXPECT_TRUE(rig.bus->software_present());

    const devio::PairingInfo pairing = mouse->pairing_info_async().get();
    EXPECT_EQ(pairing.pid, slot->product_id());
    // The Halcyn pairing record is asked for only where the receiver is of that family; the
    // general pairing info above is checked for both.
    if (GetParam() == receiver_kind::halcyn) {
        EXPECT_EQ(mouse->halcyn_pairing_info_async().get().pid, slot->product_id());
    }

    ASSERT_TRUE(mouse->shutdown()) << devio::get_last_error().to_string();
    // The receiver's register and the bus's own flag are both checked, since a flag cleared
    // without the write would leave the receiver claimed.
    EXPECT_EQ(rig.model->register_zero()[1] & 0x08, 0);
    EXPECT_FALSE(rig.bus->software_present());
}

INSTANTIATE_TEST_SUITE_P(BothFamilies, SlotDeviceCore,
                         ::testing::Values(receiver_kind::halcyn, receiver_kind::varrow));

} // namespace
