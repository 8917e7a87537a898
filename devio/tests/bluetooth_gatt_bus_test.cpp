// The GATT bus over the sim Bluetooth backend: interfaces that come and go with the backend's
// events, and the confirmation a device asks for after a time-out.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/bluetooth/gatt_bus.h"
#include "devio/bluetooth/gatt_device.h"
#include "devio/runtime/immediate_executor.h"
#include "ombi/platform/bluetooth_sim.h"
#include "ombi/testing/eventually.h"
#include "ombi/testing/line_log.h"
#include "support/fake_device_manager.h"
#include "support/gatt_node.h"

namespace {

using devio::testing::k_node;
namespace bt = ombi::platform::bt;
using ombi::testing::eventually;

// The spare device's address. Only changes that carry it are counted by the marker listener, so a
// device under test needs another address: its own events would otherwise let settle() return too
// early.
constexpr bt::address k_spare = 0x7A50000100FFULL;

// Turns each announcement into one line of text. take() hands over the lines gathered since the
// last take, so a check sees only what the step just before it caused.
struct plug_log : devio::Subscriber<devio::IIHardwareBus::PlugUnplug> {
    ombi::testing::line_log lines;
    void onPlug(std::shared_ptr<devio::IHardwareDevice> d) override { note("plug " + d->path()); }
    void onUnplug(std::shared_ptr<devio::IHardwareDevice> d) override {
        note("unplug " + d->path());
    }
    void onPowerChange(bool) override {}
    void note(std::string s) { lines.add(std::move(s)); }
    std::vector<std::string> take() { return lines.take(); }
};

// Each test changes the simulated backend, calls settle() and then compares what the log took.
// Without settle() a check for silence could pass merely because the bus had not handled the event
// yet.
class GattBusEvents : public ::testing::Test {
protected:
    void SetUp() override {
        bt::radio_info r;
        r.powered = true;
        radio = backend->add_radio(r)->path;
        devio::GattContext c;
        c.backend = backend;
        c.jobs = manager->jobs;
        c.uuid_node = k_node;
        c.manager = manager;
        bus = devio::GattBus::create(c);
        // The first subscriber starts the bus, which then follows the backend.
        log.subscribe(bus, devio::immediate_executor());
        // Added after the bus's own listener, so it hears each event after the bus did.
        marker = backend->subscribe([this](const bt::event& e) {
            // Events of radios and of the devices under test leave here without touching the
            // counter.
            if (e.what != bt::event::kind::device_changed || e.device.addr != k_spare)
                return;
            std::lock_guard<std::mutex> lock(marker_mutex);
            ++spare_changes;
        });
    }
    void TearDown() override {
        // The listener holds `this` and locks marker_mutex, which is destroyed before the backend,
        // so it has to be gone before the members are.
        backend->unsubscribe(marker);
        // The log is declared after the bus and would be destroyed before it; letting go here
        // drops the fixture's reference while the subscriber still lives.
        bus.reset();
    }

    // Waits until the bus has handled every event the backend posted so far: the spare device
    // changes (nothing the bus follows), and that one change is heard after the bus heard it.
    // Earlier events count for nothing here, only the spare's own.
    void settle() {
        // Read before the change is made. Read afterwards, the count could already include the new
        // event, and the wait below would look for one more that never comes.
        std::size_t before = 0;
        {
            std::lock_guard<std::mutex> lock(marker_mutex);
            before = spare_changes;
        }
        // The pairing is flipped, so every call asks for a real change: the first sets paired, the
        // second unpaired. A failed ASSERT leaves only settle(), and the calling test goes on.
        ASSERT_TRUE(backend->set_paired(spare(), !spare_paired));
        spare_paired = !spare_paired;
        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> lock(marker_mutex);
            return spare_changes > before;
        }));
    }
    // A classic device the bus never cares for.
    std::string spare() {
        // Added on the first settle() of a test, then reused through its path.
        if (spare_path.empty()) {
            bt::device_info d;
            d.radio_path = radio;
            d.addr = k_spare;
            d.link = bt::transport::classic;
            spare_path = backend->add_device(d, {}, nullptr)->path;
        }
        return spare_path;
    }

    // Returns the backend's path for the device, which is also the path the bus announces.
    std::string add(bt::address addr, bool paired, bool connected, bool vexil = true) {
        bt::device_info d;
        d.radio_path = radio;
        d.addr = addr;
        d.name = "Mouse";
        d.paired = paired;
        d.connected = connected;
        d.link = bt::transport::le;
        bt::gatt_service service;
        // Only the service uuid differs between the two cases; the characteristic below stays the
        // same, so a refusal must come from the service.
        service.uuid = vexil ? bt::vexil_uuid("00010000", k_node)
                             : std::string("0000180f-0000-1000-8000-00805f9b34fb");
        service.characteristics.push_back(
            {"",
             bt::vexil_uuid("00010001", k_node),
             bt::PROPERTY_WRITE_WITHOUT_RESPONSE | bt::PROPERTY_NOTIFY,
             {{"", bt::cccd_uuid}}});
        d.service_uuids = {service.uuid};
        return backend->add_device(d, {service}, nullptr)->path;
    }

    std::shared_ptr<devio::testing::fake_device_manager> manager =
        std::make_shared<devio::testing::fake_device_manager>();
    std::shared_ptr<bt::sim_backend> backend = std::make_shared<bt::sim_backend>();
    std::string radio;
    std::shared_ptr<devio::GattBus> bus;
    plug_log log;
    std::uint64_t marker = 0;
    std::mutex marker_mutex;
    // Written by the listener and read by settle(), both under marker_mutex.
    std::size_t spare_changes = 0;
    std::string spare_path;
    bool spare_paired = false;
};

// The steps form one chain, each starting from the state the one before left, so they cannot be
// reordered: "the link comes back" gives a plug only because the first step gave an unplug.
TEST_F(GattBusEvents, InterfacesComeAndGoWithTheBackendsEvents) {
    const std::string mouse = add(0x7A5000010203ULL, true, true);
    settle();
    EXPECT_EQ(log.take(), std::vector<std::string>{"plug " + mouse});

    struct step {
        const char* what;
        std::function<bool()> change;
        std::vector<std::string> events;
    };
    const std::string plug = "plug " + mouse, unplug = "unplug " + mouse;
    const std::vector<step> steps = {
        {"the link goes", [&] { return backend->set_connected(mouse, false); }, {unplug}},
        {"the link goes again: nothing new",
         [&] { return backend->set_connected(mouse, false); },
         {}},
        {"the link comes back", [&] { return backend->set_connected(mouse, true); }, {plug}},
        {"unpaired", [&] { return backend->set_paired(mouse, false); }, {unplug}},
        {"paired and connected again",
         [&] { return backend->set_paired(mouse, true) && backend->set_connected(mouse, true); },
         {plug}},
        {"the radio is switched off",
         [&] {
             // Only the radio changes; the mouse itself is not touched, yet it must be announced
             // as gone. The fixed true lets this step pass the ASSERT on change().
             backend->set_powered(radio, false, nullptr);
             return true;
         },
         {unplug}},
        {"on again: the device connects by itself later",
         [&] {
             // Power and link change within one step, and together they must give exactly one
             // plug.
             backend->set_powered(radio, true, nullptr);
             return backend->set_connected(mouse, true);
         },
         {plug}},
        {"forgotten by the radio", [&] { return backend->drop_device(mouse); }, {unplug}},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_TRUE(s.change());
        settle();
        // The whole list is compared, so a doubled announcement fails as surely as a lacking one.
        EXPECT_EQ(log.take(), s.events);
    }
}

// Each row breaks just one of the three conditions (paired, connected, Vexil service) and keeps
// the other two, so each is shown to be needed by itself.
TEST_F(GattBusEvents, DevicesWithoutTheVexilServiceOrNotReadyAreNoInterfaces) {
    struct row {
        const char* what;
        bool paired, connected, vexil;
    };
    const row rows[] = {
        {"another service", true, true, false},
        {"not paired", false, true, true},
        {"not connected", true, false, true},
    };
    bt::address addr = 0x7A5000010210ULL;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row gets its own address, ending in 0210, 0211 and 0212. Earlier devices stay in
        // the backend, so the checks after the loop cover all three at once.
        add(addr++, r.paired, r.connected, r.vexil);
        settle();
        EXPECT_TRUE(log.take().empty());
    }
    // Asks the bus directly as well, since a silent log alone would not show that its listings
    // leave these devices out.
    EXPECT_TRUE(bus->find_interfaces().empty());
    EXPECT_TRUE(bus->devices().empty());
}

TEST_F(GattBusEvents, AVerifiedLossIsAnnouncedOnce) {
    const std::string mouse = add(0x7A5000010203ULL, true, true);
    settle();
    ASSERT_EQ(log.take(), std::vector<std::string>{"plug " + mouse});
    EXPECT_TRUE(bus->verify_device_exists(mouse));
    EXPECT_TRUE(log.take().empty()) << "a device that is there is not announced again";

    // The link goes; the bus may hear it from the backend before or after the device asks.
    ASSERT_TRUE(backend->set_connected(mouse, false));
    // Either this call or the backend's event may be first to find the loss. Whichever it is, the
    // second call and the event together must add nothing, which leaves one unplug in the log.
    EXPECT_FALSE(bus->verify_device_exists(mouse));
    EXPECT_FALSE(bus->verify_device_exists(mouse));
    settle();
    EXPECT_EQ(log.take(), std::vector<std::string>{"unplug " + mouse});

    EXPECT_FALSE(bus->verify_device_exists("sim/hci0/dev_7A_50_00_01_02_99"));
    EXPECT_TRUE(log.take().empty()) << "a path never present is not announced";

    // Back again: announced anew, and so can be lost once more.
    ASSERT_TRUE(backend->set_connected(mouse, true));
    settle();
    ASSERT_EQ(log.take(), std::vector<std::string>{"plug " + mouse});
}

} // namespace
