#pragma once

// What the device manager's tests stand it on: hardware devices and buses whose lists and
// events a test scripts, a receiver stack made through the manager's receiver factory whose
// enumeration a test can fail or hold, and a recorder of arrivals and removals.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devio/bus/hardware_bus.h"
#include "devio/bus/hardware_device.h"
#include "devio/core/device.h"
#include "devio/core/device_manager_interface.h"
#include "devio/manager/device_manager.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/future.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "ombi/platform/clock.h"

namespace devio::testing {

// A report channel that is only there: it opens, takes writes and never answers.
class scripted_hardware : public IHardwareDevice {
public:
    scripted_hardware(std::string path, int pid, int bus_type, int index = 0)
        : path_(std::move(path)), pid_(pid), bus_type_(bus_type), index_(index) {}

    std::atomic<bool> open_ok{true};

    void set_bus(std::weak_ptr<IHardwareBus> b) {
        std::lock_guard<std::mutex> lock(mutex_);
        bus_ = std::move(b);
    }
    bool connected() override { return false; }
    bool open() override {
        if (!open_ok)
            set_last_error(FailedToOpenDevice, "scripted refusal", 0);
        return open_ok;
    }
    void close() override {}
    future<void> write(std::vector<Byte>, bool) override { return make_ready_future(); }
    std::weak_ptr<IHardwareBus> bus() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return bus_;
    }
    std::string path() override { return path_; }
    int product_id() override { return pid_; }
    std::string product_name() override { return "scripted " + path_; }
    future<std::string> product_name_async() override { return make_ready_future(product_name()); }
    unsigned activity() override { return 0; }
    int bus_type() override { return bus_type_; }
    int device_index() override { return index_; }

private:
    const std::string path_;
    const int pid_;
    const int bus_type_;
    const int index_;
    std::mutex mutex_;
    std::weak_ptr<IHardwareBus> bus_;
};

// A bus whose devices the test puts in and takes out, announcing each change.
class scripted_bus : public IHardwareBus, public std::enable_shared_from_this<scripted_bus> {
public:
    std::atomic<int> listings{0};

    // Whether, and on which thread, its owner closed it.
    void close() override {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_on_ = std::this_thread::get_id();
    }
    std::thread::id closed_on() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_on_;
    }

    std::vector<std::shared_ptr<IHardwareDevice>> devices() override {
        ++listings;
        std::lock_guard<std::mutex> lock(mutex_);
        return present_;
    }
    // Adds it (its bus becomes this one), announcing it when `announce`.
    void add(const std::shared_ptr<scripted_hardware>& d, bool announce = true) {
        d->set_bus(weak_from_this());
        {
            std::lock_guard<std::mutex> lock(mutex_);
            present_.push_back(d);
        }
        if (announce)
            Producer<IIHardwareBus::PlugUnplug>::produce(
                [d](IIHardwareBus::PlugUnplug* s) { s->onPlug(d); }, "scripted_bus::onPlug");
    }
    void remove(const std::shared_ptr<scripted_hardware>& d) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            present_.erase(std::remove(present_.begin(), present_.end(), d), present_.end());
        }
        Producer<IIHardwareBus::PlugUnplug>::produce(
            [d](IIHardwareBus::PlugUnplug* s) { s->onUnplug(d); }, "scripted_bus::onUnplug");
    }
    void power_change(bool standBy) {
        Producer<IIHardwareBus::PlugUnplug>::produce(
            [standBy](IIHardwareBus::PlugUnplug* s) { s->onPowerChange(standBy); },
            "scripted_bus::onPowerChange");
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<IHardwareDevice>> present_;
    std::thread::id closed_on_{};
};

// How one receiver (by its hardware path) enumerates: it fails `failures` times (negative:
// always), and while `holds` is above zero each enumeration waits until release().
struct receiver_script {
    int failures = 0;
    int holds = 0;
    std::vector<int> slot_pids = {0x6A90, 0x6A91};
};

class receiver_stack_rig {
public:
    explicit receiver_stack_rig(ombi::platform::clock& clock) : clock_(clock) {}

    void script(const std::string& path, receiver_script s) {
        std::lock_guard<std::mutex> lock(mutex_);
        scripts_[path] = std::move(s);
    }
    void set_holds(const std::string& path, int holds) {
        std::lock_guard<std::mutex> lock(mutex_);
        scripts_[path].holds = holds;
    }
    int enumerations(const std::string& path) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = counts_.find(path);
        return it == counts_.end() ? 0 : it->second;
    }
    // Completes every held enumeration (successfully unless its script says fail).
    void release() {
        std::vector<std::shared_ptr<promise<void>>> held;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held.swap(held_);
        }
        for (auto& p : held)
            p->set_value();
    }
    std::size_t held() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_.size();
    }
    std::shared_ptr<scripted_bus> bus_of(const std::string& path) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = busses_.find(path);
        return it == busses_.end() ? nullptr : it->second;
    }

    ReceiverFactory factory() {
        return [this](const ReceiverRequest& r) { return make(r); };
    }

private:
    ReceiverStack make(const ReceiverRequest& r) {
        const std::string path = r.hardware->path();
        auto bus = std::make_shared<scripted_bus>();
        receiver_script s;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            s = scripts_[path];
            busses_[path] = bus;
        }
        int slot = 1;
        for (int pid : s.slot_pids) {
            auto d = std::make_shared<scripted_hardware>(path + "/" + std::to_string(slot), pid,
                                                         BusTypeReceiverSlot, slot);
            ++slot;
            bus->add(d, false);
        }
        ReceiverStack stack;
        stack.device = Device::create(r.manager, r.hardware, r.configuration, clock_);
        stack.bus = bus;
        stack.enumerate_devices = [this, path] { return enumerate(path); };
        return stack;
    }

    future<void> enumerate(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counts_[path];
        receiver_script& s = scripts_[path];
        bool fail = s.failures != 0;
        if (s.failures > 0)
            --s.failures;
        auto failure = std::make_exception_ptr(DevioExceptionFailure("receiver did not answer"));
        if (s.holds > 0) {
            --s.holds;
            auto p = std::make_shared<promise<void>>();
            held_.push_back(p);
            future<void> f = p->get_future();
            if (!fail)
                return f;
            f.set_executor(immediate_executor());
            return f.then(
                [failure](future<void> done) {
                    done.get();
                    std::rethrow_exception(failure);
                },
                "scripted enumeration");
        }
        return fail ? make_exceptional_future<void>(failure) : make_ready_future();
    }

    ombi::platform::clock& clock_;
    mutable std::mutex mutex_;
    std::map<std::string, receiver_script> scripts_;
    std::map<std::string, int> counts_;
    std::map<std::string, std::shared_ptr<scripted_bus>> busses_;
    std::vector<std::shared_ptr<promise<void>>> held_;
};

// Ends a manager as its owner does: released (its threads are over when this returns), then
// let go.
inline void release(std::shared_ptr<DeviceManager>& manager) {
    if (manager)
        manager->release();
    manager.reset();
}

// "arrive 5a01" and "remove 6a90", in the order the manager produced them.
class arrival_log : public Subscriber<IIDeviceManager::ArrivalRemoval> {
public:
    void onDeviceArrival(std::shared_ptr<IDevice> d) override { add("arrive", d); }
    void onDeviceRemoval(std::shared_ptr<IDevice> d) override { add("remove", d); }
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_.size();
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }
    static std::string text(const char* what, unsigned pid) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s %04x", what, pid);
        return buf;
    }

private:
    void add(const char* what, const std::shared_ptr<IDevice>& d) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(text(what, d ? d->pid() : 0u));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// The vendor id of every simulated device and the product id of the simulator's mouse
// (mouse.json).
inline constexpr std::uint16_t vendor = 0x7A50;
inline constexpr unsigned mouse_pid = 0x6A82;

inline std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace devio::testing
