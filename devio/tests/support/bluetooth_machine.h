#pragma once

// A machine with a simulated Bluetooth radio for the device manager and the facade: the sim
// HID and Bluetooth backends of its own, a classic keyboard paired to the radio whose reports
// travel over its HID node, and an LE mouse with the Vexil GATT service. Declare it before the
// manager (or the facade) that runs on it: the manager must be released first.

#include <cstdint>
#include <memory>
#include <string>

#include "devio/bluetooth/classic_device.h"
#include "devio/manager/device_manager.h"
#include "ombi/platform/bluetooth_sim.h"
#include "ombi/platform/hid_sim.h"
#include "ombi/sim/bt_plug.h"
#include "ombi/sim/hid_plug.h"
#include "ombi/sim/simulated_device.h"
#include "ombi/testing/test_root.h"
#include "support/sim_device.h"

namespace devio::testing {

struct bluetooth_machine {
    static constexpr std::uint64_t keyboard_address = 0x7A5000006B02ULL;
    static constexpr std::uint64_t mouse_address = 0x7A5000006B01ULL;
    static constexpr const char* uuid_node = "0a1b2c3d7a50";
    static constexpr std::uint16_t vendor = 0x7A50;

    std::shared_ptr<ombi::platform::hid::sim_backend> hid =
        std::make_shared<ombi::platform::hid::sim_backend>();
    std::shared_ptr<ombi::platform::bt::sim_backend> bt =
        std::make_shared<ombi::platform::bt::sim_backend>();
    ombi::testing::test_root root;
    std::string radio;

    std::shared_ptr<ombi::sim::simulated_device> keyboard_model;
    std::unique_ptr<ombi::sim::hid_plug> keyboard_plug;
    // The keyboard's record in the Bluetooth backend.
    std::string keyboard_device;

    std::shared_ptr<ombi::sim::simulated_device> mouse_model;
    std::unique_ptr<ombi::sim::bt_plug> mouse_plug;

    bluetooth_machine() {
        ombi::platform::bt::radio_info r;
        r.powered = true;
        radio = bt->add_radio(r)->path;
    }
    ~bluetooth_machine() {
        mouse_plug.reset();
        keyboard_plug.reset();
    }

    // The keyboard's HID node, "sim/bt/<address>", as the HID bus lists its collections.
    static std::string keyboard_node() {
        return "sim/bt/" + bluetoothAddressText(keyboard_address);
    }

    // Paired and connected to the radio, its HID node plugged.
    void add_keyboard() {
        keyboard_model = std::make_shared<ombi::sim::simulated_device>(
            sim_description("keyboard.json"), keyboard_node());
        ombi::platform::bt::device_info d;
        d.radio_path = radio;
        d.addr = keyboard_address;
        d.paired = true;
        d.connected = true;
        d.name = "Vexil Keys";
        keyboard_device = bt->add_device(d, {}, {})->path;
        bt->set_hid_node(keyboard_device, keyboard_node());
        keyboard_plug = ombi::sim::hid_plug::attach(*hid, keyboard_model, vendor);
    }

    // An LE mouse with the Vexil service and a PnP ID; `serial` empty for none.
    void add_mouse(bool paired, std::string serial = {}) {
        mouse_model = std::make_shared<ombi::sim::simulated_device>(sim_description("mouse.json"),
                                                                    "sim:mouse/le");
        ombi::sim::bt_plug::options how{radio,     mouse_address, ombi::platform::bt::transport::le,
                                        uuid_node, 0x03C2,        paired,
                                        true};
        how.serial = std::move(serial);
        mouse_plug = ombi::sim::bt_plug::attach(*bt, mouse_model, how);
    }
    std::string mouse_device() const { return mouse_plug ? mouse_plug->device().path : ""; }

    // The manager on this machine's backends, its HID bus over them as the default stack.
    DeviceManager::Options options() const {
        DeviceManager::Options o;
        o.seed = 1;
        o.hid_backend = hid;
        o.bt_backend = bt;
        o.gatt_uuid_node = uuid_node;
        return o;
    }
    // The data folder, with its separator; "paired.xml" is written there.
    std::string data_dir() const { return (root.path() / "data").string() + "/"; }
    std::string paired_file() const { return data_dir() + "paired.xml"; }
};

} // namespace devio::testing
