/*
 * Drives the device interface through its signals and setters and checks the states and events its
 * holder hears. A scripted interface stands in for one with a library device, and a recorder keeps
 * what it emits in order. Changes and signals take full effect only once the Qt event loop runs,
 * so the tests act, pump and then look. The last two tests leave the scripted interface aside: one
 * sends a device through the enumerator while its link comes up, the other follows the battery
 * read that an arrival starts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <QObject>

#include "arrival_reads.h"
#include "devio/facade/cdevio.h"
#include "devio_base_interface.h"
#include "devio_enumerator.h"
#include "ombi/platform/clock.h"
#include "ombi/testing/log_capture.h"
#include "qt_locks.h"
#include "support/link_coming_up_device.h"
#include "support/qt_loop.h"

namespace ombi::devices {
namespace {

using testing::pump;
using testing::pump_until;

// A device-I/O backed interface without a library device: the test sets what a device check
// would find.
class scripted_interface : public devio_base_interface {
public:
    // There is no library device to ask, so the overrides below answer a device check from the
    // public fields instead.
    scripted_interface() : devio_base_interface(nullptr) {}

    // Setting these three fields changes nothing by itself: they reach the interface's state only
    // when a look runs, for example after device_connect.
    bool has_features = false;
    bool connected = false;
    bool bootloader = false;

    // Writes the state directly and leaves the fields above as they are, so a later look would
    // overwrite these values with the fields.
    void change(bool features, bool link, bool is_bootloader) {
        write_locker locker(&lock());
        _set_has_features(features);
        _set_connected(link);
        _set_is_bootloader(is_bootloader);
    }
    void battery(std::uint32_t charge, pd::Device::BatteryStatus::ChargingStatus charging =
                                           pd::Device::BatteryStatus::INVALID_CHARGING_STATUS) {
        // The status is handed over whole, so a caller that names only the charge also sets the
        // charging half to INVALID_CHARGING_STATUS.
        pd::Device::BatteryStatus b;
        b.set_state_of_charge(charge);
        b.set_charging_status(charging);
        write_locker locker(&lock());
        _set_battery_status(b);
    }
    void lose_configuration_from(std::uint32_t id) {
        write_locker locker(&lock());
        // Plants the starting number first, so that the step made by _set_lost_configuration can
        // be checked from any value, even the largest.
        mutable_state().mutable_status()->set_configuration_id(id);
        _set_lost_configuration();
    }
    // Runs the check at once under the lock; its outcome shows in the log and in the ready flag of
    // the status.
    void check_ready() {
        write_locker locker(&lock());
        _check_ready();
    }

protected:
    void _init_interface() override { _check_connected_state(); }
    // Takes no lock itself, unlike the public methods above, which hold it around the same
    // setters.
    void _check_connected_state() override {
        _set_has_features(has_features);
        _set_connected(connected);
        _set_is_bootloader(bootloader);
    }
};

// What an interface says, in the order it said it.
struct recorder {
    // The lambdas keep a pointer to this recorder, so it must not be moved or copied, nor
    // destroyed while the interface can still emit.
    explicit recorder(device_interface& i) {
        QObject::connect(&i, &device_interface::interface_state_update,
                         [this](const device_interface::State_Ptr& s) {
                             // Copies the state itself, not the pointer, so each entry keeps the
                             // values of its own broadcast.
                             states.push_back(*s);
                             events.push_back("state");
                         });
        QObject::connect(&i, &device_interface::started, [this] { events.push_back("started"); });
        QObject::connect(&i, &device_interface::stopped, [this] { events.push_back("stopped"); });
        QObject::connect(&i, &device_interface::rejected,
                         [this](const device_interface::s_ptr&) { events.push_back("rejected"); });
    }
    std::vector<pd::Device::Interface::State> states;
    // One list for all four signals, because the tests compare the order between them. Clearing
    // states doesn't clear this one.
    std::vector<std::string> events;
};

pd::Device::Info::Basic basic() {
    pd::Device::Info::Basic b;
    b.set_id("0000");
    return b;
}

// Accepted, with capabilities, features and a link: ready. Started when asked.
std::shared_ptr<scripted_interface> ready_interface(bool start) {
    auto i = std::make_shared<scripted_interface>();
    // Acceptance, capabilities and the scripted fields come before device_connect, because the
    // look it causes reads the fields and readiness needs all of them but the acceptance.
    i->accept();
    i->set_capabilities(std::make_shared<pd::Capabilities>());
    i->has_features = true;
    i->connected = true;
    Q_EMIT i->device_connect();
    // Lets the look finish before the start, as a start on an interface that isn't ready leaves it
    // inactive.
    pump();
    if (start)
        i->start(basic());
    pump();
    return i;
}

// Setters only mark the state as changed; the broadcast goes out when the loop runs and carries
// the values of that moment. Two calls before one pump therefore give one state, and a call that
// changes nothing gives none.
TEST(DeviceInterface, ABurstOfChangesReachesTheHolderAsOneState) {
    auto i = std::make_shared<scripted_interface>();
    recorder heard(*i);
    i->change(true, true, false);
    pump();
    EXPECT_TRUE(heard.states.empty()) << "an interface no device holds broadcasts nothing";

    i->accept();
    i->battery(40);
    pump();
    // The changes before accept set no pending broadcast, so this one goes out.
    ASSERT_EQ(heard.states.size(), 1u);

    heard.states.clear();
    // Three flags and the charge change in two separate lock scopes, yet the single state must
    // hold all four new values.
    i->change(false, false, true);
    i->battery(90);
    pump();
    ASSERT_EQ(heard.states.size(), 1u);
    const auto& s = heard.states[0].status();
    EXPECT_FALSE(s.has_features());
    EXPECT_FALSE(s.connected());
    EXPECT_TRUE(s.is_bootloader());
    EXPECT_EQ(s.battery_status().state_of_charge(), 90u);

    heard.states.clear();
    i->change(false, false, true);
    pump();
    EXPECT_TRUE(heard.states.empty()) << "unchanged values mark nothing";
}

// Either half of the battery status alone is a change that goes out; the same status again is
// not.
TEST(DeviceInterface, EachHalfOfTheBatteryStatusIsAChangeOfItsOwn) {
    using B = pd::Device::BatteryStatus;
    auto i = std::make_shared<scripted_interface>();
    i->accept();
    // Attached after accept; the first battery status then sets the baseline of 50 and DISCHARGING
    // for the table.
    recorder heard(*i);
    i->battery(50, B::DISCHARGING);
    pump();
    ASSERT_EQ(heard.states.size(), 1u);
    // The rows depend on their order, as each is compared with the status the row before left. The
    // third changes only the charge, 50 to 51, because the second already set CHARGING; moving a
    // row changes what its neighbours must expect.
    const struct {
        const char* what;
        std::uint32_t charge;
        B::ChargingStatus charging;
        bool broadcast;
    } rows[] = {
        {"the same again", 50, B::DISCHARGING, false},
        {"plugged in: charging alone changes", 50, B::CHARGING, true},
        {"the charge alone changes", 51, B::CHARGING, true},
        {"complete: charging alone again", 51, B::CHARGE_COMPLETE, true},
        {"both change", 40, B::DISCHARGING, true},
        {"unchanged once more", 40, B::DISCHARGING, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        heard.states.clear();
        i->battery(r.charge, r.charging);
        pump();
        ASSERT_EQ(heard.states.size(), r.broadcast ? 1u : 0u);
        if (r.broadcast) {
            EXPECT_EQ(heard.states[0].status().battery_status().state_of_charge(), r.charge);
            EXPECT_EQ(heard.states[0].status().battery_status().charging_status(), r.charging);
        }
    }
}

// Failed conditions are listed in a fixed order, each with a trailing comma, and must match the
// log text exactly. No row calls accept, so readiness doesn't depend on being held by a device.
TEST(DeviceInterface, ReadinessNamesEveryReasonItFails) {
    struct row {
        const char* what;
        bool features, link, bootloader, capabilities;
        const char* line;
    };
    const row rows[] = {
        {"ready", true, true, false, true,
         "Interface 0x0 devio_base_interface::_check_ready, is ready\n"},
        {"no capabilities", true, true, false, false,
         "Interface 0x0 devio_base_interface::_check_ready, is not ready because: "
         "!capabilities,\n"},
        {"nothing", false, false, false, false,
         "Interface 0x0 devio_base_interface::_check_ready, is not ready because: !has_features, "
         "!connected, !capabilities,\n"},
        {"boot loader", true, true, true, true,
         "Interface 0x0 devio_base_interface::_check_ready, is not ready because: bootloader,\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ombi::testing::log_capture log;
        auto i = std::make_shared<scripted_interface>();
        if (r.capabilities)
            i->set_capabilities(std::make_shared<pd::Capabilities>());
        // Flushes whatever setting the capabilities queued, so that the clear below drops its log
        // lines. Nothing is pumped between that clear and the count, which keeps the expected
        // count at exactly one.
        pump();
        log.clear();
        i->change(r.features, r.link, r.bootloader);
        i->check_ready();
        EXPECT_EQ(log.count(r.line), 1);
        // The boot loader row meets the other three conditions and must still not be ready.
        EXPECT_EQ(i->state().status().ready(),
                  r.features && r.link && !r.bootloader && r.capabilities);
    }
}

TEST(DeviceInterface, ADisconnectStopsAnActiveInterfaceBeforeItsStateGoesOut) {
    auto i = ready_interface(true);
    ASSERT_TRUE(i->state().status().active());
    recorder heard(*i);
    // The scripted connected field is still true, so the false expected below can't come from a
    // look at the fields.
    Q_EMIT i->device_disconnect();
    ASSERT_TRUE(pump_until([&] { return !heard.states.empty(); }));
    // The holder must hear of the stop before it sees a state without a link; the full comparison
    // also rules out a second state.
    EXPECT_EQ(heard.events, (std::vector<std::string>{"stopped", "state"}));
    const auto& s = heard.states.back().status();
    EXPECT_FALSE(s.connected());
    EXPECT_FALSE(s.ready());
    EXPECT_FALSE(s.active());
    EXPECT_TRUE(s.has_features()) << "a disconnect keeps what was learnt of the features";
}

TEST(DeviceInterface, AStartBeforeReadinessWaitsForTheNextStart) {
    auto i = std::make_shared<scripted_interface>();
    recorder heard(*i);
    i->accept();
    i->start(basic());
    pump();
    EXPECT_FALSE(i->state().status().active());
    // Searches for the one event instead of comparing the list, since states may have been heard
    // by now.
    EXPECT_TRUE(std::find(heard.events.begin(), heard.events.end(), "started") ==
                heard.events.end());
    i->set_capabilities(std::make_shared<pd::Capabilities>());
    i->has_features = true;
    i->connected = true;
    Q_EMIT i->device_connect();
    pump();
    i->start(basic());
    pump();
    EXPECT_TRUE(i->state().status().active());
}

TEST(DeviceInterface, ALostConfigurationCountsFromOneAndWraps) {
    struct row {
        std::uint32_t from, to;
    };
    // 4294967295 is the largest 32-bit value. Adding one would wrap to 0, but the count goes on at
    // 1, so a lost configuration never ends with id 0.
    for (const row& r : {row{0, 1}, row{7, 8}, row{4294967295u, 1}}) {
        SCOPED_TRACE(r.from);
        auto i = std::make_shared<scripted_interface>();
        i->lose_configuration_from(r.from);
        EXPECT_EQ(i->state().status().configuration_id(), r.to);
    }
}

TEST(DeviceInterface, ARemovedInterfaceStopsThenTellsItsHolderItIsGone) {
    auto i = ready_interface(true);
    recorder heard(*i);
    Q_EMIT i->removal();
    ASSERT_TRUE(pump_until([&] { return !heard.states.empty(); }));
    // The reset state comes last, after the holder has been told to let go.
    EXPECT_EQ(heard.events, (std::vector<std::string>{"stopped", "rejected", "state"}));
    // Protobuf messages have no equality operator, so the serialised bytes are compared: the
    // status must be back to its defaults in every field.
    EXPECT_EQ(heard.states.back().status().SerializeAsString(),
              pd::Device::Interface::Status().SerializeAsString());
}

// The interface's first look found the link up but could not read the features: only a new
// look on the next connect gets it out of that state.
TEST(DeviceInterface, AConnectAfterALookWithoutFeaturesLooksAgain) {
    auto i = std::make_shared<scripted_interface>();
    i->accept();
    i->set_capabilities(std::make_shared<pd::Capabilities>());
    i->connected = true;
    Q_EMIT i->device_connect();
    pump();
    // Confirms the half-known state the test is about, link up and features missing; without it
    // the second connect would prove nothing.
    ASSERT_TRUE(i->state().status().connected());
    ASSERT_FALSE(i->state().status().has_features());

    // The interface can't notice this by itself; the second device_connect has to cause the look
    // that reads it.
    i->has_features = true;
    Q_EMIT i->device_connect();
    ASSERT_TRUE(pump_until([&] { return i->state().status().ready(); }));
    EXPECT_TRUE(i->state().status().has_features());
}

// A device whose link comes up while its interface takes the first look: the link's event
// reaches the interface, which then reads the features it could not read before.
TEST(DevioEnumerator, ALinkThatComesUpDuringTheFirstLookIsNotLost) {
    devio::CDevio facade;
    ombi::platform::manual_clock clock;
    auto enumerator = std::make_shared<devio_enumerator>(facade, clock);
    auto device = std::make_shared<testing::link_coming_up_device>();
    const auto made = enumerator->do_interface_arrival(device);
    ASSERT_TRUE(made);
    // Shows that the link really came up during the arrival call, which is the case under test.
    ASSERT_TRUE(device->link_up);
    EXPECT_TRUE(pump_until([&] {
        const auto s = made->state().status();
        return s.connected() && s.has_features();
    })) << "the interface stays connected without features";
    // One count from the first look, which found no features, and one from the look after the
    // link's event. More would mean repeated reads, fewer a lost event.
    EXPECT_EQ(device->feature_count_calls, 2);
}

// What an arrival event starts is started once per device, and kept until the interface's
// first look takes it or the device goes.
TEST(ArrivalReads, AnArrivalStartsTheFirstReadsOnceUntilTheLookOrARemovalTakesThem) {
    // Connected, without battery features: its battery status reads as an empty record.
    struct counted_device : testing::link_coming_up_device {
        counted_device() { link_up = true; }
        // Atomic, so that lookups made off the test's thread can be counted and read here.
        std::atomic<int> lookups{0};
        // Finds no feature for any id, so a battery read tries both of its features and then ends
        // empty.
        std::shared_ptr<devio::IFeature> feature_by_id(int) override {
            ++lookups;
            return nullptr;
        }
    };
    arrival_reads starter;
    auto device = std::make_shared<counted_device>();
    starter.onDeviceArrival(device);
    // The first read is still pending, so this arrival must not start another; a second read would
    // bring the lookups to four.
    starter.onDeviceArrival(device);
    EXPECT_EQ(starter.pending(), 1u);
    const arrival_reads::battery read = starter.wait_for(device);
    // A read that found nothing still gives a value, an empty record; no value at all means that
    // no read was waiting.
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->ByteSizeLong(), 0u);
    EXPECT_EQ(device->lookups, 2) << "once 0x1004, once 0x1000: one battery read";
    EXPECT_EQ(starter.pending(), 0u);
    EXPECT_FALSE(starter.wait_for(device).has_value()) << "taken already";

    // Once taken, the device counts as new and its arrival starts a fresh read, which the removal
    // must drop with nobody waiting for it.
    starter.onDeviceArrival(device);
    starter.onDeviceRemoval(device);
    EXPECT_EQ(starter.pending(), 0u);
    // A null device must be ignored and leave no pending entry.
    starter.onDeviceArrival(nullptr);
    EXPECT_EQ(starter.pending(), 0u);
}

} // namespace
} // namespace ombi::devices
