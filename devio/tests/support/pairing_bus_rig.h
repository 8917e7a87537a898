#pragma once

// The pairing bus over stand-ins of what lies below it: a HID bus and a GATT bus that list
// and announce channels as a test scripts, Bluetooth buses whose records and radios the test
// sets, and a recorder of what the bus announces to the device manager.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "devio/bluetooth/pairing_bus.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "ombi/testing/eventually.h"
#include "ombi/testing/files.h"
#include "ombi/testing/line_log.h"
#include "ombi/testing/test_root.h"
#include "support/fake_device_manager.h"

namespace devio::testing {

// The radios present, shared by a fake Bluetooth bus and its records.
struct fake_radios {
    std::mutex mutex;
    std::set<std::string> present;

    bool has(const std::string& radio) {
        std::lock_guard<std::mutex> lock(mutex);
        return radio == BluetoothRadioUnknown ? !present.empty() : present.count(radio) != 0;
    }
    void set(const std::string& radio, bool on) {
        std::lock_guard<std::mutex> lock(mutex);
        if (on)
            present.insert(radio);
        else
            present.erase(radio);
    }
};

// A pairing record with the answers a test sets.
class fake_pairing_record : public IBluetoothDevice {
public:
    fake_pairing_record(std::shared_ptr<fake_radios> radios, std::string address, int kind,
                        std::string radio)
        : radios_(std::move(radios)), address_(std::move(address)), kind_(kind),
          paired_radio_(std::move(radio)) {}

    std::atomic<bool> is_connected{false};
    // Whether the radios still remember the pairing (verify_pairing empties the radio if not).
    std::atomic<bool> still_paired{true};
    std::string told_name = "Vexil Mouse";

    bool connected() override { return is_connected; }
    std::string connected_radio(std::string, int) override {
        return is_connected ? paired_radio() : std::string();
    }
    bool verify_pairing(std::string& radio) override {
        if (!still_paired)
            radio.clear();
        return true;
    }
    bool radio_present(std::string radio) override { return radios_->has(radio); }
    int bus_type() override { return kind_; }
    std::string name() override { return told_name; }
    std::shared_ptr<IBluetoothBus> bus() override { return nullptr; }
    std::string address_text() override { return address_; }

    std::string paired_radio() {
        std::lock_guard<std::mutex> lock(mutex_);
        return paired_radio_;
    }

    void raise_connect() {
        is_connected = true;
        const std::string r = paired_radio();
        Producer<BtFastConnect>::produce([r](BtFastConnect* s) { s->onBtFastConnect(r); }, "t");
        Producer<BtConnect>::produce([r](BtConnect* s) { s->onBtConnect(r); }, "t");
    }
    void raise_unpair(const std::string& radio) {
        if (radio == paired_radio())
            still_paired = false;
        Producer<BtUnpair>::produce([radio](BtUnpair* s) { s->onBtUnpair(radio); }, "t");
    }

private:
    std::shared_ptr<fake_radios> radios_;
    const std::string address_;
    const int kind_;
    std::mutex mutex_;
    std::string paired_radio_;
};

// A Bluetooth bus that knows a record per channel path and announces radios as told.
class fake_bluetooth_bus : public IBluetoothBus {
public:
    std::shared_ptr<fake_radios> radios = std::make_shared<fake_radios>();

    std::shared_ptr<fake_pairing_record> add_record(const std::string& address, int kind,
                                                    const std::string& radio) {
        return std::make_shared<fake_pairing_record>(radios, address, kind, radio);
    }
    void map_path(const std::string& path, std::shared_ptr<fake_pairing_record> record) {
        std::lock_guard<std::mutex> lock(mutex_);
        paths_[path] = std::move(record);
    }
    void unmap_path(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        paths_.erase(path);
    }
    std::shared_ptr<IBluetoothDevice> device_paired_on_path(std::string path) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = paths_.find(path);
        return found == paths_.end() ? nullptr : found->second;
    }

    void radio_arrives(const std::string& radio) {
        radios->set(radio, true);
        Producer<RadioArrivalRemovalExternal>::produce(
            [radio](RadioArrivalRemovalExternal* s) { s->onRadioArrival(radio); }, "t");
    }
    void radio_goes(const std::string& radio) {
        radios->set(radio, false);
        Producer<RadioArrivalRemovalExternal>::produce(
            [radio](RadioArrivalRemovalExternal* s) { s->onRadioRemoval(radio); }, "t");
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<fake_pairing_record>> paths_;
};

// A channel with the product id and bus type a test gives.
class fake_channel : public fake_hardware_device {
public:
    fake_channel(std::string path, int pid, int kind) : fake_hardware_device(std::move(path)) {
        pid_ = pid;
        bus_kind = kind;
    }
    int product_id() override { return pid_; }
    std::atomic<int> opens{0};
    bool open() override {
        ++opens;
        return fake_hardware_device::open();
    }

private:
    int pid_ = 0;
};

// A bus below: what it lists, what it announces, and the buses it has.
class fake_lower_bus : public IHardwareBus {
public:
    std::vector<std::shared_ptr<IBluetoothBus>> bluetooth;
    std::vector<std::shared_ptr<IHardwareBus>> secondary;
    // The listing's error when it is empty (Success: an empty listing that is no failure).
    ErrorCode empty_error = ErrorCode::Success;

    void list(std::shared_ptr<IHardwareDevice> channel) {
        std::lock_guard<std::mutex> lock(mutex_);
        listed_.push_back(std::move(channel));
    }
    std::vector<std::shared_ptr<IHardwareDevice>> devices() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (listed_.empty() && empty_error != ErrorCode::Success)
            set_last_error(empty_error);
        return listed_;
    }
    std::vector<std::shared_ptr<IBluetoothBus>> bluetooth_busses() override { return bluetooth; }
    std::vector<std::shared_ptr<IHardwareBus>> secondary_busses() override { return secondary; }

    void plug(std::shared_ptr<IHardwareDevice> channel) {
        Producer<PlugUnplug>::produce([channel](PlugUnplug* s) { s->onPlug(channel); }, "t");
    }
    void unplug(std::shared_ptr<IHardwareDevice> channel) {
        Producer<PlugUnplug>::produce([channel](PlugUnplug* s) { s->onUnplug(channel); }, "t");
    }
    void power(bool standBy) {
        Producer<PlugUnplug>::produce([standBy](PlugUnplug* s) { s->onPowerChange(standBy); }, "t");
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<IHardwareDevice>> listed_;
};

// What the bus announces to the device manager, one line per event: "plug <path>",
// "unplug <path>", "power <standBy>".
class pairing_plug_recorder : public Subscriber<IIHardwareBus::PlugUnplug> {
public:
    void listen(const std::shared_ptr<PairingBus>& bus) { subscribe(bus, immediate_executor()); }
    std::vector<std::string> take() { return log_.take(); }
    // For events that other threads set off: waits until `count` lines have come.
    bool wait_for(std::size_t count) { return log_.wait_for(count); }

private:
    void add(std::string line) { log_.add(std::move(line)); }
    void onPlug(std::shared_ptr<IHardwareDevice> d) override { add("plug " + d->path()); }
    void onUnplug(std::shared_ptr<IHardwareDevice> d) override { add("unplug " + d->path()); }
    void onPowerChange(bool standBy) override {
        add(std::string("power ") + (standBy ? "1" : "0"));
    }
    ombi::testing::line_log log_;
};

// Connect events of one pairing device, as the device object hears them.
class connect_recorder : public Subscriber<IIHardwareDevice::Connect> {
public:
    void listen(const std::shared_ptr<IHardwareDevice>& device) {
        subscribe(IHardwareDevice::connect_producer(device), immediate_executor());
    }
    std::vector<std::string> take() { return log_.take(); }
    bool wait_for(std::size_t count) { return log_.wait_for(count); }

private:
    void add(std::string line) { log_.add(std::move(line)); }
    void onConnect(std::shared_ptr<IHardwareDevice>) override { add("connect"); }
    void onDisconnect(std::shared_ptr<IHardwareDevice>) override { add("disconnect"); }
    void onAccessDenied(std::shared_ptr<IHardwareDevice>) override {}
    void onAccessRestored(std::shared_ptr<IHardwareDevice>) override {}
    ombi::testing::line_log log_;
};

struct pairing_options {
    bool blevex = false;
    bool ble_monitor = true;
};

// One run of the program as far as the pairing bus goes: a manager with its queue, the buses
// below, the pairing bus, and the manager's ear on it. A second rig on the same folder and
// Bluetooth bus is the next run.
class pairing_rig {
public:
    std::shared_ptr<fake_device_manager> manager = std::make_shared<fake_device_manager>();
    std::shared_ptr<fake_lower_bus> hid = std::make_shared<fake_lower_bus>();
    std::shared_ptr<fake_lower_bus> gatt = std::make_shared<fake_lower_bus>();
    std::shared_ptr<PairingBus> bus;
    pairing_plug_recorder events;

    explicit pairing_rig(std::shared_ptr<IBluetoothBus> bluetooth, pairing_options o = {})
        : pairing_rig([bluetooth](const devio::executor&) { return bluetooth; }, o) {}
    // A Bluetooth bus made on the manager's queue, as the HID bus makes its own.
    explicit pairing_rig(
        const std::function<std::shared_ptr<IBluetoothBus>(const devio::executor&)>& make,
        pairing_options o = {}) {
        std::shared_ptr<IBluetoothBus> bluetooth = make(manager->jobs);
        manager->configuration->set(ConfigItem::Bluetooth, true);
        manager->configuration->set(ConfigItem::Ble, true);
        manager->configuration->set(ConfigItem::BleMonitor, o.ble_monitor);
        manager->configuration->set(ConfigItem::Blevex, o.blevex);
        hid->bluetooth.push_back(std::move(bluetooth));
        hid->secondary.push_back(gatt);
        bus = std::make_shared<PairingBus>(manager, hid);
    }
    ~pairing_rig() {
        // Nothing of the bus may run on the queue once the test's objects go.
        manager->jobs.stop();
        bus.reset();
    }

    // Runs on the manager's queue, as the manager calls the bus, and waits for it.
    template <typename F>
    auto on_queue(F f) {
        return manager->jobs.async(std::move(f), "test").get();
    }
    std::vector<std::shared_ptr<IHardwareDevice>> devices() {
        return on_queue([this] { return bus->devices(); });
    }
    std::vector<std::string> listed() {
        std::vector<std::string> out;
        for (auto& d : devices())
            out.push_back(d->path());
        return out;
    }
    std::vector<std::string> tracked() {
        std::vector<std::string> out;
        for (auto& d : bus->tracked_devices())
            out.push_back(d->path());
        return out;
    }
    std::shared_ptr<PairingDevice> device(const std::string& path) {
        for (auto& d : bus->tracked_devices())
            if (d->path() == path)
                return d;
        return nullptr;
    }
    void set_directory(const std::string& dir) {
        on_queue([this, dir] { bus->persistent_data_directory(dir); });
    }
    // Lets what the buses below announced, and what that set off, run to its end: each hop
    // is one more job on the manager's queue.
    void settle() {
        for (int i = 0; i < 4; ++i)
            on_queue([] {});
    }
};

// The paths in a "paired.xml" text, in file order.
inline std::vector<std::string> paths_in_file(const std::string& file) {
    std::vector<std::string> out;
    const std::string text = ombi::testing::read_file(file);
    const std::string key = "path=\"";
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
        at += key.size();
        out.push_back(text.substr(at, text.find('"', at) - at));
    }
    return out;
}

} // namespace devio::testing
