/*
 * Runs the shared Bluetooth harness on the simulated backend. Radios and devices added here go
 * into that backend, and the path each add returns is the key for later calls. Writes the
 * simulated device receives come back through a callback into a map keyed by characteristic path,
 * which a mutex guards and writes() copies from.
 */
#pragma once

#include <map>

#include "bt_harness.h"
#include "ombi/platform/bluetooth_sim.h"

namespace ombi::testing::bt {

class sim_harness : public harness {
public:
    pbt::backend& backend() override { return sim_; }
    pbt::sim_backend& sim() { return sim_; }

    std::string add_radio(pbt::address addr, const std::string& name) override {
        pbt::radio_info r;
        r.addr = addr;
        r.name = name;
        r.powered = true;
        auto added = sim_.add_radio(r);
        // An empty path is the only sign a caller gets that the backend refused the radio.
        return added ? added->path : std::string();
    }

    std::string add_le_device(const std::string& radio_path, pbt::address addr,
                              const std::string& name) override {
        pbt::device_info d;
        d.radio_path = radio_path;
        d.addr = addr;
        d.name = name;
        d.paired = true;
        d.connected = true;
        d.link = pbt::transport::le;
        d.service_uuids = {test_service_uuid};
        pbt::gatt_service s;
        s.uuid = test_service_uuid;
        pbt::gatt_characteristic c;
        c.uuid = test_characteristic_uuid;
        c.properties = pbt::PROPERTY_READ | pbt::PROPERTY_WRITE |
                       pbt::PROPERTY_WRITE_WITHOUT_RESPONSE | pbt::PROPERTY_NOTIFY;
        c.descriptors.push_back({"", pbt::cccd_uuid});
        s.characteristics.push_back(c);
        auto added = sim_.add_device(
            d, {s},
            [this](const pbt::gatt_characteristic& ch, const pbt::bytes& value, pbt::write_type) {
                std::lock_guard<std::mutex> lock(mutex_);
                writes_[ch.path].push_back(value);
                return true;
            });
        return added ? added->path : std::string();
    }

    void remove_device(const std::string& device_path) override { sim_.drop_device(device_path); }
    void notify(const std::string& path, const pbt::bytes& value) override {
        sim_.notify(path, value);
    }
    void set_value(const std::string& path, const pbt::bytes& value) override {
        sim_.set_value(path, value);
    }
    std::vector<pbt::bytes> writes(const std::string& path) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // A path with no writes yet reads as an empty list, since operator[] creates the missing
        // entry.
        return writes_[path];
    }

private:
    // The mutex and the map are declared before sim_ so that sim_ is destroyed first: its write
    // callback holds `this` and uses both.
    std::mutex mutex_;
    std::map<std::string, std::vector<pbt::bytes>> writes_;
    pbt::sim_backend sim_;
};

} // namespace ombi::testing::bt
