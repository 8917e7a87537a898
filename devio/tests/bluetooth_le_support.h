#pragma once

// The LE bus over the platform's sim Bluetooth backend, on the fake manager: a powered radio,
// devices added with the Vexil service (and, with a serial, a Device Information service), and
// the values the host wrote to them.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devio/bluetooth/le_bus.h"
#include "devio/bluetooth/le_device.h"
#include "devio/runtime/immediate_executor.h"
#include "ombi/platform/bluetooth_sim.h"
#include "ombi/testing/line_log.h"
#include "support/fake_device_manager.h"

namespace devio::testing {

namespace bt = ombi::platform::bt;

constexpr const char* le_node = "0a1b2c3d7a50";

struct le_plug_recorder : Subscriber<IIHardwareBus::PlugUnplug> {
    ombi::testing::line_log lines;
    void onPlug(std::shared_ptr<IHardwareDevice> d) override { note("plug " + d->path()); }
    void onUnplug(std::shared_ptr<IHardwareDevice> d) override { note("unplug " + d->path()); }
    void onPowerChange(bool) override {}
    void note(std::string s) { lines.add(std::move(s)); }
    std::vector<std::string> events() { return lines.lines(); }
};

struct le_rig {
    std::shared_ptr<bt::sim_backend> backend = std::make_shared<bt::sim_backend>();
    std::shared_ptr<fake_device_manager> manager = std::make_shared<fake_device_manager>();
    std::string radio;
    std::shared_ptr<BluetoothLeBus> bus;
    le_plug_recorder recorder;
    std::mutex writes_mutex;
    std::vector<bt::bytes> writes;
    // Runs in the device's write sink (on the writing thread) after the value is recorded;
    // its answer is whether the device took the value.
    std::function<bool(const bt::bytes&)> on_write;

    le_rig() {
        bt::radio_info r;
        r.powered = true;
        radio = backend->add_radio(r)->path;
        BluetoothLeBus::Context c;
        c.backend = backend;
        c.manager = manager;
        c.jobs = manager->jobs;
        c.uuidNode = le_node;
        bus = BluetoothLeBus::create(c);
        recorder.subscribe(bus, immediate_executor());
    }
    ~le_rig() { bus->stop(); }

    // An LE device with the Vexil service and, when `serial` is not empty, a Device
    // Information service.
    std::string add(bt::address addr, bool paired, bool connected, std::string serial,
                    bt::bytes pnp = {0x02, 0x50, 0x7A, 0x01, 0x6B, 0x01, 0x00}) {
        bt::device_info d;
        d.radio_path = radio;
        d.addr = addr;
        d.name = "Mouse";
        d.paired = paired;
        d.connected = connected;
        d.link = bt::transport::le;
        std::vector<bt::gatt_service> db;
        if (!serial.empty()) {
            bt::gatt_service dis;
            dis.uuid = deviceInformationServiceUuid;
            dis.characteristics.push_back({"", serialNumberStringUuid, bt::PROPERTY_READ, {}});
            dis.characteristics.push_back({"", pnpIdUuid, bt::PROPERTY_READ, {}});
            db.push_back(dis);
        }
        bt::gatt_service vexil;
        vexil.uuid = bt::vexil_uuid("00010000", le_node);
        bt::gatt_characteristic io{"",
                                   bt::vexil_uuid("00010001", le_node),
                                   bt::PROPERTY_WRITE_WITHOUT_RESPONSE | bt::PROPERTY_NOTIFY,
                                   {{"", bt::cccd_uuid}}};
        vexil.characteristics.push_back(io);
        db.push_back(vexil);
        auto added = backend->add_device(
            d, db, [this](const bt::gatt_characteristic&, const bt::bytes& v, bt::write_type) {
                {
                    std::lock_guard<std::mutex> lock(writes_mutex);
                    writes.push_back(v);
                }
                return on_write ? on_write(v) : true;
            });
        const auto database = backend->database(added->path);
        if (!serial.empty()) {
            (void)backend->set_value(database[0].characteristics[0].path,
                                     bt::bytes(serial.begin(), serial.end()));
            (void)backend->set_value(database[0].characteristics[1].path, pnp);
        }
        return added->path;
    }

    std::size_t write_count() {
        std::lock_guard<std::mutex> lock(writes_mutex);
        return writes.size();
    }
};

} // namespace devio::testing
