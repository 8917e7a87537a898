// The device manager's stack with the Bluetooth buses: which buses the HID bus makes and the
// manager stacks for the Bluetooth items, and, on the simulated radio, a paired classic keyboard
// and an LE mouse arriving through the pairing filter and going again.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "devio/bluetooth/classic_bus.h"
#include "devio/bluetooth/gatt_bus.h"
#include "devio/bluetooth/le_bus.h"
#include "devio/hid/hid_bus.h"
#include "devio/manager/device_manager.h"
#include "devio/runtime/immediate_executor.h"
#include "ombi/testing/eventually.h"
#include "support/bluetooth_machine.h"
#include "support/manager_rig.h"
#include "support/pairing_bus_rig.h"
#include "support/xlog_line_capture.h"

namespace devio {
namespace {

using devio::testing::mouse_pid;
using devio::testing::sorted;
using ombi::testing::eventually;
using testing::arrival_log;
using testing::bluetooth_machine;
using testing::xlog_line_capture;
using Texts = std::vector<std::string>;

constexpr unsigned keyboard_pid = 0x6A75; // keyboard.json
std::string kind_of(const std::shared_ptr<IHardwareBus>& bus) {
    if (std::dynamic_pointer_cast<GattBus>(bus))
        return "gatt";
    if (std::dynamic_pointer_cast<BluetoothLeBus>(bus))
        return "le";
    return "other";
}

// The HID buses a manager made, in order, and the manager over them.
struct stack_rig {
    xlog_line_capture log;
    bluetooth_machine machine;
    std::vector<std::shared_ptr<HidBus>> made;
    std::shared_ptr<DeviceManager> manager;

    stack_rig() {
        DeviceManager::Options o = machine.options();
        o.primary_bus = [this](DeviceManager& m) {
            auto bus = std::dynamic_pointer_cast<HidBus>(m.make_hid_bus(machine.hid));
            made.push_back(bus);
            return bus;
        };
        manager = DeviceManager::create(o);
    }
    ~stack_rig() { testing::release(manager); }

    // Bluetooth radio bus: "none", "active" or "inactive"; then the secondary buses.
    Texts shape() const {
        const std::shared_ptr<HidBus>& hid = made.back();
        Texts out;
        const auto radios = hid->bluetooth_busses();
        if (radios.empty())
            out.push_back("radio none");
        for (const auto& radio : radios) {
            auto classic = std::dynamic_pointer_cast<BluetoothClassicBus>(radio);
            out.push_back(!classic                ? "radio other"
                          : classic->lazy_start() ? "radio active"
                                                  : "radio inactive");
        }
        for (const auto& secondary : hid->secondary_busses())
            out.push_back("secondary " + kind_of(secondary));
        return out;
    }
};

struct items {
    bool bluetooth, ble, monitor, blevex, item13;
};

void set_items(DeviceManager& manager, const items& i) {
    ASSERT_TRUE(manager.config_set(Bluetooth, i.bluetooth));
    ASSERT_TRUE(manager.config_set(Ble, i.ble));
    ASSERT_TRUE(manager.config_set(BleMonitor, i.monitor));
    ASSERT_TRUE(manager.config_set(Blevex, i.blevex));
    ASSERT_TRUE(manager.config_set(ConfigItem13, i.item13));
}

TEST(ManagerBluetoothStack, TheBluetoothItemsChooseTheBusesMadeAndStacked) {
    struct row {
        const char* what;
        items set;
        Texts shape;
        bool pairing_filter;
        // The stacked top bus, and the secondary buses added beside it.
        std::size_t top_level;
    };
    const Texts gatt = {"radio active", "secondary gatt"};
    const row rows[] = {
        {"defaults",
         {false, false, true, false, false},
         {"radio inactive", "secondary gatt"},
         true,
         1},
        {"Bluetooth", {true, false, true, false, false}, gatt, true, 1},
        {"Bluetooth without monitor",
         {true, false, false, false, false},
         {"radio active"},
         true,
         1},
        {"Ble without monitor", {false, true, false, false, false}, gatt, true, 1},
        {"Blevex without item 13", {false, true, true, true, false}, gatt, true, 1},
        {"item 13 without Blevex", {true, true, true, false, true}, gatt, true, 1},
        {"Blevex and item 13",
         {false, true, true, true, true},
         {"radio none", "secondary le"},
         false,
         2},
        {"Blevex and item 13, nothing else",
         {false, false, false, true, true},
         {"radio none", "secondary le"},
         false,
         2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        stack_rig rig;
        set_items(*rig.manager, r.set);
        // The first listing connects the stack and waits for it.
        EXPECT_TRUE(rig.manager->devices().empty());
        ASSERT_EQ(rig.made.size(), 1u);
        EXPECT_EQ(rig.shape(), r.shape);
        EXPECT_EQ(rig.log.lines_containing("inserting pairing filter").size(),
                  r.pairing_filter ? 1u : 0u);
        EXPECT_EQ(rig.log.lines_containing("inserting combiner filter").size(), 1u);
        EXPECT_EQ(rig.manager->snapshot().top_level_busses, r.top_level);
    }
}

// Each of the items changed after the connection makes a new stack with a new HID bus, read
// with the new value.
TEST(ManagerBluetoothStack, AChangeOfABluetoothItemRestacks) {
    stack_rig rig;
    EXPECT_TRUE(rig.manager->devices().empty());
    ASSERT_EQ(rig.made.size(), 1u);
    struct step {
        ConfigItem item;
        bool value;
        Texts shape;
        std::size_t top_level;
    };
    const step steps[] = {
        {Bluetooth, true, {"radio active", "secondary gatt"}, 1},
        {BleMonitor, false, {"radio active"}, 1},
        {Ble, true, {"radio active", "secondary gatt"}, 1},
        {Blevex, true, {"radio active", "secondary gatt"}, 1},
        {ConfigItem13, true, {"radio none", "secondary le"}, 2},
        {Blevex, false, {"radio active", "secondary gatt"}, 1},
    };
    std::size_t stacks = 1;
    for (const step& s : steps) {
        SCOPED_TRACE(config_item_name(s.item));
        ASSERT_TRUE(rig.manager->config_set(s.item, s.value));
        EXPECT_TRUE(rig.manager->devices().empty());
        ASSERT_EQ(rig.made.size(), ++stacks);
        EXPECT_EQ(rig.shape(), s.shape);
        EXPECT_EQ(rig.manager->snapshot().top_level_busses, s.top_level);
    }
    // Scanning is the LE bus's own business: no new stack.
    ASSERT_TRUE(rig.manager->config_set(ConfigItem4, true));
    EXPECT_TRUE(rig.manager->devices().empty());
    EXPECT_EQ(rig.made.size(), stacks);
}

// The real buses on the simulated radio: the keyboard's HID node joined with its classic
// record, the mouse's GATT interface (Blevex: it carries the reports) with its LE record.
class ManagerBluetoothSim : public ::testing::Test {
protected:
    void SetUp() override {
        machine.add_keyboard();
        ASSERT_TRUE(machine.keyboard_plug);
        machine.add_mouse(true);
        ASSERT_TRUE(machine.mouse_plug);
        manager = DeviceManager::create(machine.options());
        ASSERT_TRUE(manager->persistent_data_directory(machine.data_dir()));
    }
    void TearDown() override {
        events.reset();
        testing::release(manager);
    }
    void connect(bool bluetooth, bool ble) {
        ASSERT_TRUE(manager->config_set(Bluetooth, bluetooth));
        ASSERT_TRUE(manager->config_set(Ble, ble));
        ASSERT_TRUE(manager->config_set(Blevex, true));
        events = std::make_unique<arrival_log>();
        events->subscribe(IDeviceManager::arrival_removal_producer(manager), immediate_executor());
    }
    // Everything queued on the manager's queue by now, and what that queued, has run.
    void settle() {
        for (int i = 0; i < 4; ++i)
            manager->snapshot();
    }
    // The plug events the manager heard for a product (its listings are not counted).
    std::size_t plugs_heard(unsigned pid) const {
        char needle[64];
        std::snprintf(needle, sizeof needle, "calling onPlugHandler(pid=0x%x)", pid);
        std::size_t n = 0;
        for (const std::string& line : log.lines_containing(needle))
            if (line.find("add_bus_async") == std::string::npos)
                ++n;
        return n;
    }

    xlog_line_capture log;
    bluetooth_machine machine;
    std::shared_ptr<DeviceManager> manager;
    std::unique_ptr<arrival_log> events;
};

TEST_F(ManagerBluetoothSim, KeyboardAndMouseArriveOnceAndGoOnUnpairAndRadioOff) {
    connect(true, true);
    ASSERT_TRUE(eventually([&] { return events->size() == 2; })) << events->size();
    settle();
    EXPECT_EQ(sorted(events->events()), (Texts{arrival_log::text("arrive", keyboard_pid),
                                               arrival_log::text("arrive", mouse_pid)}));
    // The Bluetooth bus's start announced the radio, which showed its devices again: the
    // manager still heard one plug for each.
    EXPECT_EQ(plugs_heard(keyboard_pid), 1u);
    EXPECT_EQ(plugs_heard(mouse_pid), 1u);
    EXPECT_EQ(log.lines_containing("inserting pairing filter").size(), 1u);
    EXPECT_TRUE(
        eventually([&] { return testing::paths_in_file(machine.paired_file()).size() == 2; }));

    events->clear();
    ASSERT_TRUE(machine.bt->set_paired(machine.keyboard_device, false));
    ASSERT_TRUE(eventually([&] { return events->size() == 1; }));
    EXPECT_EQ(events->events(), Texts{arrival_log::text("remove", keyboard_pid)});
    EXPECT_TRUE(eventually([&] {
        return testing::paths_in_file(machine.paired_file()) == Texts{machine.mouse_device()};
    }));

    events->clear();
    machine.bt->set_powered(machine.radio, false, nullptr);
    ASSERT_TRUE(eventually([&] { return events->size() == 1; }));
    EXPECT_EQ(events->events(), Texts{arrival_log::text("remove", mouse_pid)});
    settle();
    EXPECT_TRUE(manager->devices().empty());
}

// The manager's plug filter by the kind the pairing records give: a classic device needs
// Bluetooth, an LE device Ble.
TEST(ManagerBluetoothFilter, BluetoothAndBleLetTheirKindsIn) {
    struct row {
        bool bluetooth, ble;
        Texts devices;
    };
    const std::string keyboard = arrival_log::text("pid", keyboard_pid);
    const std::string mouse = arrival_log::text("pid", mouse_pid);
    const row rows[] = {
        {true, true, {keyboard, mouse}},
        {true, false, {keyboard}},
        {false, true, {mouse}},
        {false, false, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("Bluetooth ") + (r.bluetooth ? "on" : "off") + ", Ble " +
                     (r.ble ? "on" : "off"));
        bluetooth_machine machine;
        machine.add_keyboard();
        machine.add_mouse(true);
        auto manager = DeviceManager::create(machine.options());
        ASSERT_TRUE(manager->config_set(Bluetooth, r.bluetooth));
        ASSERT_TRUE(manager->config_set(Ble, r.ble));
        ASSERT_TRUE(manager->config_set(Blevex, true));
        Texts found;
        for (const auto& d : manager->devices())
            found.push_back(arrival_log::text("pid", d->pid()));
        EXPECT_EQ(sorted(found), r.devices);
        testing::release(manager);
    }
}

} // namespace
} // namespace devio
