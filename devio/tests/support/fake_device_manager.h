#pragma once

// Test stand-ins for what a device needs around it: the device manager's one-thread job
// queue and configuration items, and a hardware device that records what is written to it
// and does what a test scripts.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devio/bus/hardware_device.h"
#include "devio/core/exceptions.h"
#include "devio/core/request_engine.h"
#include "devio/runtime/future.h"
#include "devio/runtime/job_queue.h"
#include "devio/runtime/last_error.h"

namespace devio::testing {

// Configuration item numbers as the device manager knows them.
constexpr int config_system_command_mutex = 11;

class fake_device_manager {
public:
    job_queue jobs{"devio internal jobs", job_queue::nonblocking, 1};
    int swid = 10;

    bool config_get(int item) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = items_.find(item);
        return it != items_.end() && it->second;
    }
    void config_set(int item, bool on) {
        std::lock_guard<std::mutex> lock(mutex_);
        items_[item] = on;
    }

private:
    mutable std::mutex mutex_;
    std::map<int, bool> items_;
};

class fake_hardware_device : public IHardwareDevice {
public:
    struct written {
        std::vector<Byte> data;
        bool reply_expected;
        std::thread::id thread;
    };

    explicit fake_hardware_device(std::string path = "/dev/hidraw-fake") : path_(std::move(path)) {}

    // Runs inside write(), on the writing thread, after the report is recorded.
    std::function<void(const std::vector<Byte>&)> on_write;
    std::atomic<bool> write_fails{false};
    std::atomic<bool> open_ok{true};
    std::atomic<bool> verify_ok{true};
    std::atomic<int> verify_calls{0};
    std::atomic<int> close_calls{0};

    std::vector<written> writes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_;
    }
    std::vector<std::vector<Byte>> written_data() const {
        std::vector<std::vector<Byte>> out;
        for (const written& w : writes())
            out.push_back(w.data);
        return out;
    }

    bool connected() override { return true; }
    bool open() override {
        if (!open_ok)
            set_last_error(ErrorCode::FailedToOpenDevice, "fake refuses", 0);
        return open_ok;
    }
    void close() override { ++close_calls; }
    future<void> write(std::vector<Byte> report, bool replyExpected) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            writes_.push_back({report, replyExpected, std::this_thread::get_id()});
        }
        if (write_fails)
            return make_exceptional_future<void>(
                std::make_exception_ptr(DevioExceptionWriteError("fake write failed", 31)));
        if (on_write)
            on_write(report);
        return make_ready_future();
    }
    std::weak_ptr<IHardwareBus> bus() override { return {}; }
    std::string path() override { return path_; }
    int product_id() override { return 0x4082; }
    std::string product_name() override { return "fake"; }
    future<std::string> product_name_async() override {
        return make_ready_future(std::string("fake"));
    }
    unsigned activity() override { return 0; }
    int bus_type() override { return BusTypeUsbHid; }
    int device_index() override { return 0; }
    bool verify_connection_following_timeout() override {
        ++verify_calls;
        return verify_ok;
    }

private:
    std::string path_;
    mutable std::mutex mutex_;
    std::vector<written> writes_;
};

// An engine on the fake manager's queue.
inline RequestEngine::Context engine_context(fake_device_manager& manager,
                                             std::shared_ptr<fake_hardware_device> hardware,
                                             ombi::platform::clock& clock) {
    RequestEngine::Context c;
    c.hardware = std::move(hardware);
    c.jobs = manager.jobs;
    c.system_command_mutex = [&manager] { return manager.config_get(config_system_command_mutex); };
    c.clock = &clock;
    c.swid = manager.swid;
    c.protocol = ProtocolVexil20;
    return c;
}

} // namespace devio::testing
