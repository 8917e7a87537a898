#pragma once

// A Bluetooth bus over the simulated radios, and a recorder of what its records and radios
// announce.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devio/bluetooth/classic_bus.h"
#include "devio/bluetooth/classic_device.h"
#include "devio/bus/hardware_device.h"
#include "devio/runtime/future.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/job_queue.h"
#include "ombi/platform/bluetooth_sim.h"
#include "ombi/testing/eventually.h"

namespace devio::testing {

// Every event as one line ("connect sim/hci0", "fast_disconnect"), in the order produced.
class bt_event_recorder : public Subscriber<IIBluetoothDevice::BtConnect>,
                          public Subscriber<IIBluetoothDevice::BtFastConnect>,
                          public Subscriber<IIBluetoothDevice::BtUnpair>,
                          public Subscriber<IIBluetoothBus::RadioArrivalRemovalExternal> {
public:
    void listen(const std::shared_ptr<IBluetoothDevice>& record) {
        Subscriber<BtFastConnect>::subscribe(IBluetoothDevice::fast_connect_producer(record),
                                             immediate_executor());
        Subscriber<BtConnect>::subscribe(IBluetoothDevice::connect_producer(record),
                                         immediate_executor());
        Subscriber<BtUnpair>::subscribe(IBluetoothDevice::unpair_producer(record),
                                        immediate_executor());
    }
    void listen_radios(const std::shared_ptr<IBluetoothBus>& bus) {
        Subscriber<RadioArrivalRemovalExternal>::subscribe(IBluetoothBus::radio_producer(bus),
                                                           immediate_executor());
    }

    void onBtConnect(std::string radio) override { add("connect " + radio); }
    void onBtPairingUpdate(std::string radio) override { add("pairing_update " + radio); }
    void onBtDisconnect() override { add("disconnect"); }
    void onBtFastConnect(std::string radio) override { add("fast_connect " + radio); }
    void onBtFastDisconnect() override { add("fast_disconnect"); }
    void onBtUnpair(std::string radio) override { add("unpair " + radio); }
    void onRadioArrival(std::string radio) override { add("arrival " + radio); }
    void onRadioRemoval(std::string radio) override { add("removal " + radio); }

    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Waits until `count` lines have come, then a little longer is not needed: the caller
    // compares the whole list.
    bool wait_for(std::size_t count) const {
        return ombi::testing::eventually([&] { return lines().size() >= count; });
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    void add(std::string line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::move(line));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Simulated radios and devices under one bus; the manager's queue is the bus's executor.
class bt_classic_rig {
public:
    std::shared_ptr<ombi::platform::bt::sim_backend> sim =
        std::make_shared<ombi::platform::bt::sim_backend>();
    job_queue jobs{"devio internal jobs", job_queue::nonblocking, 1};
    std::shared_ptr<BluetoothClassicBus> bus;
    std::vector<std::string> reported;
    std::mutex reported_mutex;
    int settle_count_ = 0;

    explicit bt_classic_rig(bool enabled = true) {
        BluetoothClassicBus::Context c;
        c.backend = sim;
        c.jobs = jobs;
        c.enabled = enabled;
        c.report_unreported_error = [this](const char* what) {
            std::lock_guard<std::mutex> lock(reported_mutex);
            reported.push_back(what);
        };
        bus = BluetoothClassicBus::create(std::move(c));
    }
    ~bt_classic_rig() {
        bus.reset();
        jobs.stop();
    }

    std::string add_radio(bool powered = true) {
        ombi::platform::bt::radio_info r;
        r.powered = powered;
        return sim->add_radio(r)->path;
    }
    // A HID-over-Bluetooth device whose HID node is "sim/bt/<address text>".
    std::string add_device(const std::string& radio, std::uint64_t address, bool paired,
                           bool connected, bool le = false, const std::string& name = "") {
        ombi::platform::bt::device_info d;
        d.radio_path = radio;
        d.addr = address;
        d.paired = paired;
        d.connected = connected;
        d.name = name;
        d.link = le ? ombi::platform::bt::transport::le : ombi::platform::bt::transport::classic;
        const std::string path = sim->add_device(d, {}, {})->path;
        sim->set_hid_node(path, hid_node(address));
        return path;
    }
    static std::string hid_node(std::uint64_t address) {
        return "sim/bt/" + bluetoothAddressText(address);
    }
    static std::string hid_path(std::uint64_t address) { return hid_node(address) + "#col01"; }

    // Lets everything already under way reach the recorders: the layer's thread delivers in
    // order (so a marker event seen by a later listener comes after the bus handled all
    // before it), and the bus's queue runs in order.
    void settle() {
        for (int round = 0; round < 2; ++round) {
            auto seen = std::make_shared<std::atomic<bool>>(false);
            const std::string marker = "sim/settle" + std::to_string(settle_count_++);
            const std::uint64_t id =
                sim->subscribe([seen, marker](const ombi::platform::bt::event& e) {
                    if (e.radio.path == marker)
                        *seen = true;
                });
            ombi::platform::bt::radio_info r;
            r.path = marker;
            sim->add_radio(r);
            ombi::testing::eventually([&] { return seen->load(); });
            sim->unsubscribe(id);
            jobs.async([] {}, "settle").get();
        }
    }

    std::vector<std::string> reports() {
        std::lock_guard<std::mutex> lock(reported_mutex);
        return reported;
    }
};

} // namespace devio::testing
