// The pairing bus over the Bluetooth bus of the simulated radios: a paired keyboard across two
// runs through "paired.xml", its radio switched off and on, and its unpairing; and an LE mouse
// seen through the GATT bus and as a HID node, as one device.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bluetooth_classic_support.h"
#include "devio/bluetooth/gatt_bus.h"
#include "ombi/sim/bt_plug.h"
#include "ombi/sim/simulated_device.h"
#include "support/pairing_bus_rig.h"
#include "support/sim_device.h"

namespace devio {
namespace {

using testing::bt_classic_rig;
using testing::connect_recorder;
using testing::fake_channel;
using testing::pairing_rig;
using testing::paths_in_file;
using strings = std::vector<std::string>;
namespace bt = ombi::platform::bt;

constexpr std::uint64_t keyboard = 0x7A5000006B02ULL;

struct sim_machine {
    std::shared_ptr<bt::sim_backend> sim = std::make_shared<bt::sim_backend>();
    ombi::testing::test_root root;
    std::string radio;
    std::string device;
    const std::string channel_path = bt_classic_rig::hid_path(keyboard);

    sim_machine() {
        bt::radio_info r;
        r.powered = true;
        radio = sim->add_radio(r)->path;
        bt::device_info d;
        d.radio_path = radio;
        d.addr = keyboard;
        d.paired = true;
        d.connected = true;
        d.name = "Vexil Keys";
        device = sim->add_device(d, {}, {})->path;
        sim->set_hid_node(device, bt_classic_rig::hid_node(keyboard));
    }
    std::string dir() const { return (root.path() / "data").string() + "/"; }
    std::string file() const { return dir() + "paired.xml"; }

    // One run: the Bluetooth bus over the simulator on the run's manager queue.
    std::unique_ptr<pairing_rig> run() {
        auto rig = std::make_unique<pairing_rig>([this](const devio::executor& jobs) {
            BluetoothClassicBus::Context c;
            c.backend = sim;
            c.jobs = jobs;
            return std::static_pointer_cast<IBluetoothBus>(
                BluetoothClassicBus::create(std::move(c)));
        });
        rig->events.listen(rig->bus);
        rig->set_directory(dir());
        return rig;
    }
    std::shared_ptr<fake_channel> channel() const {
        return std::make_shared<fake_channel>(channel_path, 0x6B02, BusTypeUsbHid);
    }
};

TEST(PairingBusSim, PairedKeyboardAcrossRunsRadiosAndUnpairing) {
    sim_machine m;
    {
        auto first = m.run();
        first->hid->plug(m.channel());
        ASSERT_TRUE(first->events.wait_for(1));
        first->settle();
        // The Bluetooth bus's start, asked by the channel's record lookup, announces the radio,
        // and a radio's arrival shows its devices again: the keyboard is still plugged once.
        EXPECT_EQ(first->events.take(), strings{"plug " + m.channel_path});
        EXPECT_EQ(paths_in_file(m.file()), strings{m.channel_path});
    }

    // The next run lists the keyboard from the file before its HID node is reported.
    auto rig = m.run();
    ASSERT_TRUE(rig->events.wait_for(1));
    rig->settle();
    EXPECT_EQ(rig->events.take(), strings{"plug " + m.channel_path});
    auto device = rig->device(m.channel_path);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->radio(), m.radio);
    EXPECT_EQ(device->product_name(), "Vexil Keys");
    connect_recorder connects;
    connects.listen(device);
    EXPECT_FALSE(device->connected());

    auto channel = m.channel();
    rig->hid->plug(channel);
    ASSERT_TRUE(connects.wait_for(1));
    rig->settle();
    EXPECT_EQ(connects.take(), strings{"connect"});
    EXPECT_TRUE(device->connected());
    EXPECT_EQ(device->data_connection(), channel);
    EXPECT_TRUE(rig->events.take().empty());

    // The radio switched off hides the keyboard and drops its link; on again, it is back.
    m.sim->set_powered(m.radio, false, nullptr);
    ASSERT_TRUE(rig->events.wait_for(1));
    ASSERT_TRUE(connects.wait_for(1));
    EXPECT_EQ(rig->events.take(), strings{"unplug " + m.channel_path});
    EXPECT_EQ(connects.take(), strings{"disconnect"});
    EXPECT_TRUE(rig->listed().empty());
    EXPECT_EQ(rig->tracked(), strings{m.channel_path});
    m.sim->set_powered(m.radio, true, nullptr);
    ASSERT_TRUE(rig->events.wait_for(1));
    EXPECT_EQ(rig->events.take(), strings{"plug " + m.channel_path});
    EXPECT_EQ(rig->listed(), strings{m.channel_path});

    // Unpaired on its radio: forgotten, and gone from the file.
    m.sim->set_paired(m.device, false);
    ASSERT_TRUE(rig->events.wait_for(1));
    EXPECT_EQ(rig->events.take(), strings{"unplug " + m.channel_path});
    EXPECT_TRUE(ombi::testing::eventually([&] { return rig->tracked().empty(); }));
    rig->settle();
    EXPECT_TRUE(paths_in_file(m.file()).empty());
}

// Both channels of the mouse lead to its one record: the channel that carries its reports is the
// device's data connection, the other its monitor.
TEST(PairingBusSim, LowEnergyMouseOverGattAndHidIsOneDevice) {
    constexpr const char* node = "0a1b2c3d7a50";
    constexpr std::uint64_t mouse = 0x7A5000006B01ULL;
    for (const bool blevex : {false, true}) {
        SCOPED_TRACE(blevex ? "Blevex" : "HID");
        auto sim = std::make_shared<bt::sim_backend>();
        bt::radio_info r;
        r.powered = true;
        const std::string radio = sim->add_radio(r)->path;
        auto model = std::make_shared<ombi::sim::simulated_device>(testing::sim_description(),
                                                                   "sim:mouse/gatt");
        auto plug = ombi::sim::bt_plug::attach(
            *sim, model, {radio, mouse, bt::transport::le, node, 0x03C2, true, true});
        ASSERT_TRUE(plug);
        const std::string gatt_path = plug->device().path;
        sim->set_hid_node(gatt_path, bt_classic_rig::hid_node(mouse));
        const std::string hid_path = bt_classic_rig::hid_path(mouse);

        pairing_rig rig(
            [&](const devio::executor& jobs) {
                BluetoothClassicBus::Context c;
                c.backend = sim;
                c.jobs = jobs;
                return std::static_pointer_cast<IBluetoothBus>(
                    BluetoothClassicBus::create(std::move(c)));
            },
            {blevex, true});
        GattContext g;
        g.backend = sim;
        g.jobs = rig.manager->jobs;
        g.uuid_node = node;
        g.manager = rig.manager;
        rig.hid->secondary = {GattBus::create(g)};
        rig.hid->list(std::make_shared<fake_channel>(hid_path, 0x6B01, BusTypeUsbHid));

        const std::string data = blevex ? gatt_path : hid_path;
        const std::string monitor = blevex ? hid_path : gatt_path;
        EXPECT_EQ(rig.listed(), strings{data});
        auto device = rig.device(data);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->data_connection()->path(), data);
        ASSERT_TRUE(device->monitor());
        EXPECT_EQ(device->monitor()->path(), monitor);
        EXPECT_EQ(device->bus_type(), BusTypeBluetoothLe);
        EXPECT_TRUE(rig.bus->loose_monitor_addresses().empty());
    }
}

} // namespace
} // namespace devio
