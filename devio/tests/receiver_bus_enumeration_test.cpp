// Enumeration of a receiver's paired devices against the simulated receivers: its attempts,
// the mismatch reports, enumerations asked for at once, and the new enumeration when the
// session becomes active again.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/receiver/varrow_bus.h"
#include "devio/receiver/varrow_device.h"
#include "devio/runtime/exceptions.h"
#include "ombi/platform/clock.h"
#include "ombi/testing/eventually.h"
#include "support/receiver_bus_rig.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::ErrorCode;
using devio::testing::bus_rig;
using devio::testing::failure_code;
using devio::testing::hex_bytes;
using devio::testing::receiver_with_mice;
using ombi::sim::receiver_kind;
using ombi::testing::eventually;
using Texts = std::vector<std::string>;
using Reports = std::vector<ombi::sim::report>;

const std::string k_read_state = "10 ff 81 02 00 00 00";
const std::string k_repeat = "10 ff 80 02 02 00 00";

Texts paths_and_pids(const std::vector<std::shared_ptr<devio::IHardwareDevice>>& devices) {
    Texts out;
    char pid[8];
    for (const auto& d : devices) {
        std::snprintf(pid, sizeof pid, "%x", d->product_id());
        out.push_back(d->path() + " " + pid);
    }
    return out;
}

// Answers the write of the connection state with these reports instead of the receiver.
void answer_repeat_with(bus_rig& rig, std::vector<std::string> reports) {
    rig.wire->set_script([reports](const ombi::sim::report& r) -> std::optional<Reports> {
        if (devio::testing::hex_text(r) != k_repeat)
            return std::nullopt;
        Reports out;
        for (const std::string& hex : reports)
            out.push_back(hex_bytes(hex));
        return out;
    });
}

class Enumeration : public ::testing::TestWithParam<receiver_kind> {
protected:
    // A rig whose notifications are on and whose wire record starts after that.
    std::unique_ptr<bus_rig> ready_rig(ombi::sim::receiver_description d) {
        auto rig = std::make_unique<bus_rig>(clock, std::move(d));
        EXPECT_TRUE(eventually([&] { return rig->bus->notifications_enabled(); }));
        rig->quiesce();
        rig->wire->forget_written();
        return rig;
    }
    ombi::platform::manual_clock clock;
};

TEST_P(Enumeration, ConnectedDevicesArriveInOneAttemptWithoutPlugEvents) {
    auto rig = ready_rig(receiver_with_mice(GetParam(), {0, 2}));
    ASSERT_TRUE(rig->enumerate());
    EXPECT_EQ(rig->commands(), (Texts{k_read_state, k_repeat}));
    EXPECT_EQ(rig->plugs->texts(), Texts{});
    const std::string base = rig->hardware->path();
    EXPECT_EQ(paths_and_pids(rig->bus->devices()), (Texts{base + ":0 6a90", base + ":2 6a92"}));
    for (const auto& d : rig->bus->devices())
        EXPECT_TRUE(d->connected()) << d->path();
    EXPECT_TRUE(rig->manager->unreported_errors().empty());
}

// A paired device that is switched off is counted by the receiver and repeated as not
// linked: one attempt, no mismatch, and its slot device waits disconnected.
TEST_P(Enumeration, ASwitchedOffDeviceArrivesDisconnectedInOneAttempt) {
    ombi::sim::receiver_description d = receiver_with_mice(GetParam(), {0, 2});
    d.paired[1].link = false;
    auto rig = ready_rig(d);
    ASSERT_TRUE(rig->enumerate());
    EXPECT_EQ(rig->commands(), (Texts{k_read_state, k_repeat}));
    EXPECT_TRUE(rig->manager->unreported_errors().empty());
    const std::string base = rig->hardware->path();
    EXPECT_EQ(paths_and_pids(rig->bus->devices()), (Texts{base + ":0 6a90", base + ":2 6a92"}));
    const std::shared_ptr<devio::VarrowDevice> linked = rig->bus->slot_device(0);
    const std::shared_ptr<devio::VarrowDevice> unlinked = rig->bus->slot_device(2);
    ASSERT_TRUE(linked && unlinked);
    EXPECT_TRUE(linked->connected());
    EXPECT_FALSE(unlinked->connected());
}

// The receiver counts three connected devices but repeats only two: each attempt reports the
// mismatch; the second reads register 0 again first, the third does not; the enumeration
// still ends well, with the two that did arrive.
TEST_P(Enumeration, MissingRepeatsTakeThreeAttemptsEachReported) {
    ombi::sim::receiver_description d = receiver_with_mice(GetParam(), {0, 1, 2});
    d.faults.skip_repeat_slots = {1};
    auto rig = ready_rig(d);
    devio::testing::xlog_line_capture log;
    ASSERT_TRUE(rig->enumerate());
    EXPECT_EQ(rig->commands(), (Texts{k_read_state, k_repeat, "10 ff 81 00 00 00 00", k_read_state,
                                      k_repeat, k_read_state, k_repeat}));
    const auto errors = rig->manager->unreported_errors();
    ASSERT_EQ(errors.size(), 3u);
    for (const auto& e : errors) {
        EXPECT_EQ(e.context, "VarrowBus");
        EXPECT_EQ(e.code, ErrorCode::VarrowFakeArrivalMismatch);
        EXPECT_EQ(e.detail, "Varrow device arrival unique count mismatch");
    }
    EXPECT_EQ(log.important_lines_containing(
                     "3 devices reported by receiver but only 2 arrival reports received.")
                  .size(),
              3u);
    const std::string base = rig->hardware->path();
    EXPECT_EQ(paths_and_pids(rig->bus->devices()), (Texts{base + ":0 6a90", base + ":2 6a92"}));
    EXPECT_EQ(rig->plugs->texts(), Texts{});
}

TEST_P(Enumeration, ASlotRepeatedTwiceCountsOnce) {
    auto rig = ready_rig(receiver_with_mice(GetParam(), {0}));
    answer_repeat_with(*rig,
                       {"10 01 41 04 02 90 6a", "10 01 41 04 02 90 6a", "10 ff 80 02 00 00 00"});
    ASSERT_TRUE(rig->enumerate());
    EXPECT_EQ(rig->written_count(k_repeat), 1u);
    EXPECT_TRUE(rig->manager->unreported_errors().empty());
    EXPECT_EQ(rig->bus->devices().size(), 1u);
}

// A failed command fails the enumeration; afterwards a connection notification is no longer
// taken for a repeat (it announces its device).
TEST_P(Enumeration, AFailedCommandFailsItAndEndsTheRepeats) {
    struct row {
        const char* what;
        std::uint8_t sub_id;
    };
    const row rows[] = {{"state read", 0x81}, {"repeat request", 0x80}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ombi::sim::receiver_description d = receiver_with_mice(GetParam(), {0});
        auto rig = ready_rig(d);
        rig->wire->set_script([&r](const ombi::sim::report& w) -> std::optional<Reports> {
            if (w.size() >= 4 && w[2] == r.sub_id && w[3] == 0x02)
                return Reports{{0x10, 0xFF, 0x8F, r.sub_id, 0x02, 0x03, 0x00}};
            return std::nullopt;
        });
        EXPECT_EQ(failure_code(rig->bus->enumerate_devices()), ErrorCode::Vxl10InvalidValue);
        rig->settle();
        rig->receive("10 04 41 04 02 99 99");
        ASSERT_TRUE(eventually([&] { return rig->plugs->count() == 1; }));
        EXPECT_EQ(rig->plugs->texts(), Texts{"plug " + rig->hardware->path() + ":3 9999"});
    }
}

// Two enumerations asked for at once (the manager's and the bus's own on activation) would
// share the arrival counts: the second runs after the first.
TEST_P(Enumeration, OneAskedForWhileAnotherRunsFollowsIt) {
    auto rig = ready_rig(receiver_with_mice(GetParam(), {0, 2}));
    devio::future<void> first = rig->bus->enumerate_devices();
    devio::future<void> second = rig->bus->enumerate_devices();
    EXPECT_EQ(failure_code(std::move(first)), ErrorCode::Success);
    EXPECT_EQ(failure_code(std::move(second)), ErrorCode::Success);
    rig->quiesce();
    EXPECT_EQ(rig->commands(), (Texts{k_read_state, k_repeat, k_read_state, k_repeat}));
    EXPECT_TRUE(rig->manager->unreported_errors().empty());
    EXPECT_EQ(rig->bus->devices().size(), 2u);
    EXPECT_EQ(rig->plugs->texts(), Texts{});
}

INSTANTIATE_TEST_SUITE_P(BothFamilies, Enumeration,
                         ::testing::Values(receiver_kind::halcyn, receiver_kind::varrow));

// ---- The session becomes active again ---------------------------------------------------------

struct Activation : ::testing::Test {
    void SetUp() override {
        rig = std::make_unique<bus_rig>(clock, receiver_with_mice(receiver_kind::varrow, {0, 2}));
        ASSERT_TRUE(rig->enumerate());
        before0 = rig->bus->slot_device(0);
        before2 = rig->bus->slot_device(2);
        ASSERT_TRUE(before0 && before2);
        ASSERT_TRUE(rig->manager->set_active(false));
        rig->settle();
    }
    void TearDown() override { rig.reset(); }
    std::string path(int slot) const { return rig->hardware->path() + ":" + std::to_string(slot); }
    // Waits until the repeat of the activation's enumeration has gone out and its end handled.
    void become_active(std::size_t repeats = 2) {
        ASSERT_TRUE(rig->manager->set_active(true));
        ASSERT_TRUE(rig->wait_written(k_repeat, repeats));
        rig->quiesce();
    }

    ombi::platform::manual_clock clock;
    std::unique_ptr<bus_rig> rig;
    std::shared_ptr<devio::VarrowDevice> before0, before2;
};

TEST_F(Activation, TheSameDevicesKeepTheirObjectsWithoutEvents) {
    become_active();
    ASSERT_TRUE(eventually([&] {
        return rig->bus->slot_device(0) == before0 && rig->bus->slot_device(2) == before2;
    }));
    EXPECT_EQ(rig->plugs->texts(), Texts{});
}

TEST_F(Activation, ChangedDevicesAreAllUnpluggedThenPlugged) {
    // Before the inactive period the bus knew another device on slot 0.
    rig->bus->set_slot_device(0, devio::VarrowDevice::create(rig->bus, 0, 0x6A99, 2, 4, true));
    become_active();
    ASSERT_TRUE(eventually([&] { return rig->plugs->count() == 4; }));
    EXPECT_EQ(rig->plugs->texts(),
              (Texts{"unplug " + path(0) + " 6a99", "unplug " + path(2) + " 6a92",
                     "plug " + path(0) + " 6a90", "plug " + path(2) + " 6a92"}));
}

// An enumeration that fails on activation must not leave the slots empty: the manager still
// holds devices on them. What it did learn before failing is announced.
TEST_F(Activation, AFailedEnumerationPutsTheSlotsBack) {
    struct row {
        const char* what;
        std::function<std::optional<Reports>(const std::string&)> answer;
        Texts events;
        bool slot0_kept;
    };
    const row rows[] = {
        {"state read fails",
         [](const std::string& w) -> std::optional<Reports> {
             if (w == k_read_state)
                 return Reports{hex_bytes("10 ff 8f 81 02 03 00")};
             return std::nullopt;
         },
         {},
         true},
        {"another device on slot 0, then the repeat fails",
         [](const std::string& w) -> std::optional<Reports> {
             if (w == k_repeat)
                 return Reports{hex_bytes("10 01 41 04 02 99 6a"),
                                hex_bytes("10 ff 8f 80 02 03 00")};
             return std::nullopt;
         },
         {"unplug :0 6a90", "plug :0 6a99"},
         false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        auto answer = r.answer;
        rig->wire->set_script(
            [answer](const ombi::sim::report& w) { return answer(devio::testing::hex_text(w)); });
        ASSERT_TRUE(rig->manager->set_active(true));
        ASSERT_TRUE(rig->wait_written(k_read_state, 2));
        rig->quiesce();
        Texts expected;
        for (const std::string& e : r.events)
            expected.push_back(e.substr(0, e.find(' ') + 1) + rig->hardware->path() +
                               e.substr(e.find(' ') + 1));
        ASSERT_TRUE(eventually([&] { return rig->plugs->count() == expected.size(); }));
        ASSERT_TRUE(eventually([&] { return rig->bus->slot_device(2) == before2; }));
        EXPECT_EQ(rig->plugs->texts(), expected);
        EXPECT_EQ(rig->bus->slot_device(0) == before0, r.slot0_kept);
        ASSERT_TRUE(rig->bus->slot_device(0));
        TearDown();
    }
}

} // namespace
