/*
 * Lets a device and its request engine run in a test with no real manager or hardware behind them.
 * engine_context joins the two fakes: the engine gets the manager's queue, its software id and a
 * live view of one setting, plus the hardware object to write to. A write runs on the caller's
 * thread through recording, then the write_fails switch, then the on_write hook, where a test can
 * react to it. The manager's async calls return ready futures, except set_active_async, which
 * takes effect only once its job has run. Recorded lists are guarded by a mutex and handed out as
 * copies, so a test may read them while devices work.
 */
#pragma once

// Test stand-ins for what a device needs around it: a device manager with its one-thread job
// queue, configuration items, software id and active state, and a hardware device that records
// what is written to it and does what a test scripts.

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devio/bus/hardware_device.h"
#include "devio/core/configuration.h"
#include "devio/core/device_interface.h"
#include "devio/core/device_manager_interface.h"
#include "devio/core/request_engine.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/future.h"
#include "devio/runtime/job_queue.h"
#include "devio/runtime/last_error.h"
#include "devio/runtime/sync_call.h"

namespace devio::testing {

constexpr ConfigItem config_system_command_mutex = SystemCommandMutex;

// A device manager as far as devices use one. Its job queue is the "devio internal jobs"
// queue every device of it runs on; set_active runs there too and produces ActiveChanged, as
// the real manager does. What it is told to report is recorded for tests to read.
class fake_device_manager : public IDeviceManager {
public:
    // Owns its strings, so a test can still read the record after the thread's last error has
    // changed.
    struct unreported_error {
        std::string context;
        ErrorCode code;
        std::string detail;
        unsigned long sys;
    };
    struct sentry_report {
        SentryEvent::Severity severity;
        SentryEvent::Category category;
        std::string text;
        bool logfile;
        std::thread::id thread; // where the report was made
    };

    job_queue jobs{"devio internal jobs", job_queue::nonblocking, 1};
    // The live items every device made on this manager shares.
    std::shared_ptr<Configuration> configuration = std::make_shared<Configuration>();
    // What devices_async answers.
    std::vector<std::shared_ptr<IDevice>> device_list;

    fake_device_manager() { set_executor(jobs); }
    // Stops the queue while the other members still exist. jobs is declared before them and would
    // be destroyed after them, yet a queued set_active job writes active_.
    ~fake_device_manager() override { jobs.stop(); }

    future<void> shutdown_async() override { return make_ready_future(); }
    future<std::vector<std::shared_ptr<IDevice>>> devices_async() override {
        return make_ready_future(device_list);
    }
    future<std::vector<std::shared_ptr<IDevice>>>
    devices_on_bus_async(std::shared_ptr<IDevice>) override {
        return make_ready_future(std::vector<std::shared_ptr<IDevice>>{});
    }
    future<void> set_persistent_data_directory_async(DataFolder directory) override {
        std::lock_guard<std::mutex> lock(mutex_);
        directory_ = directory.path();
        return make_ready_future();
    }
    // Ids 1 to 15 are kept; anything else, 0 and 16 included, is replaced by a random id from 10
    // to 14. For example, swid(16) with rand() giving 7 stores 7 % 5 + 10 = 12.
    void swid(unsigned id) override { swid_ = id >= 1 && id <= 15 ? id : std::rand() % 5 + 10; }
    unsigned swid() override { return swid_; }
    // Succeeds for whatever item it is given and says off, so the result does not tell a known
    // item from an unknown one.
    bool config_default(ConfigItem, bool& value) override {
        value = false;
        return true;
    }
    bool config_default(ConfigItem) override { return false; }
    bool config_get(ConfigItem item, bool& value) override {
        value = configuration->get(item);
        return true;
    }
    bool config_get(ConfigItem item) override { return configuration->get(item); }
    // Stores the value before producing the event, so a handler that reads the item back sees the
    // new one. Setting an item to the value it already has still produces ConfigChanged.
    future<void> config_set_async(ConfigItem item, bool value) override {
        configuration->set(item, value);
        Producer<ConfigChanged>::produce(
            [item, value](ConfigChanged* s) { s->onConfigChanged(item, value); },
            "DeviceManager::ConfigChanged::onConfigChanged");
        return make_ready_future();
    }
    // Changes the shared configuration without producing ConfigChanged, unlike config_set_async.
    future<void> config_add_brennic_device(int pid, BrennicDeviceConfig config) override {
        configuration->set_brennic_device(pid, std::move(config));
        return make_ready_future();
    }
    std::map<int, BrennicDeviceConfig> config_get_brennic_devices() override {
        return configuration->brennic_devices();
    }
    bool is_active() override { return active_; }
    // Until the job has run, is_active() still gives the old value; wait for the future before
    // relying on the new one.
    future<void> set_active_async(bool active) override {
        return jobs.async(
            [this, active] {
                // Set before the event goes out, so a handler asking is_active() gets the state it
                // was told about.
                active_ = active;
                Producer<ActiveChanged>::produce(
                    [active](ActiveChanged* s) { s->onActiveChanged(active); },
                    "DeviceManager::ActiveChanged::onActiveChanged");
            },
            "DevMgr set_active");
    }
    // Has to be called on the thread where the operation failed, because it reads that thread's
    // last error. With Success there it records nothing and produces no event.
    void report_unreported_error(const char* context) override {
        const ErrorInfo last = get_last_error();
        if (last.code() == ErrorCode::Success)
            return;
        const std::string where = context ? context : "";
        const std::string detail = last.detail() ? last.detail() : "";
        {
            // The lock ends with this block, before the event is produced: a handler that runs at
            // once may call unreported_errors(), which takes the same non-recursive mutex.
            std::lock_guard<std::mutex> lock(mutex_);
            unreported_.push_back({where, last.code(), detail, last.sys()});
        }
        const ErrorCode code = last.code();
        const unsigned long sys = last.sys();
        // Captures copies of the strings, because a subscriber's executor may run this after the
        // function has returned. The c_str() pointers are good only during the handler call.
        Producer<UnreportedError>::produce(
            [where, code, detail, sys](UnreportedError* s) {
                s->onUnreportedError(where.c_str(), code, detail.c_str(), sys);
            },
            "DeviceManager::UnreportedError::onUnreportedError");
    }
    void sentry_event(SentryEvent::Severity severity, SentryEvent::Category category,
                      std::string text, bool logfile) override {
        std::lock_guard<std::mutex> lock(mutex_);
        sentry_.push_back(
            {severity, category, std::move(text), logfile, std::this_thread::get_id()});
    }
    std::vector<std::shared_ptr<IDevice>> devices() override { return get_sync(devices_async()); }
    std::vector<std::shared_ptr<IDevice>> devices_on_bus(std::shared_ptr<IDevice> bus) override {
        return get_sync(devices_on_bus_async(std::move(bus)));
    }
    bool persistent_data_directory(DataFolder directory) override {
        return wait_for_completion(set_persistent_data_directory_async(std::move(directory)));
    }
    bool set_active(bool active) override { return wait_for_completion(set_active_async(active)); }
    bool config_set(ConfigItem item, bool value) override {
        return wait_for_completion(config_set_async(item, value));
    }

    std::vector<unreported_error> unreported_errors() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return unreported_;
    }
    std::vector<sentry_report> sentry_reports() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return sentry_;
    }
    std::string directory() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return directory_;
    }

private:
    // Guards directory_, unreported_ and sentry_. swid_ and active_ are atomics and are read
    // without it.
    mutable std::mutex mutex_;
    std::atomic<unsigned> swid_{10};
    std::atomic<bool> active_{true};
    std::string directory_;
    std::vector<unreported_error> unreported_;
    std::vector<sentry_report> sentry_;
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
    // Checked after the report is recorded: a failing write still shows up in writes(), but
    // on_write does not run for it.
    std::atomic<bool> write_fails{false};
    std::atomic<bool> open_ok{true};
    std::atomic<bool> verify_ok{true};
    std::atomic<bool> is_connected{true};
    std::atomic<int> verify_calls{0};
    std::atomic<int> close_calls{0};
    std::atomic<int> bus_kind{BusTypeUsbHid};
    // Empty unless a test sets it, in which case bus() gives a pointer that locks to null. It is
    // not atomic, so set it before other threads use the device.
    std::weak_ptr<IHardwareBus> parent;

    std::vector<written> writes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_;
    }
    // Takes no lock itself: writes() does, and locking the same std::mutex twice on one thread is
    // undefined.
    std::vector<std::vector<Byte>> written_data() const {
        std::vector<std::vector<Byte>> out;
        for (const written& w : writes())
            out.push_back(w.data);
        return out;
    }

    bool connected() override { return is_connected; }
    bool open() override {
        if (!open_ok)
            set_last_error(ErrorCode::FailedToOpenDevice, "fake refuses", 0);
        return open_ok;
    }
    // Only counts. The fake stays connected and goes on accepting writes after a close.
    void close() override { ++close_calls; }
    // A scripted failure arrives through the returned future, not as an exception thrown from the
    // call. On success the future is made after on_write returns, so whatever the hook does comes
    // first.
    future<void> write(std::vector<Byte> report, bool replyExpected) override {
        {
            // Released before on_write runs, so the hook may call writes() or written_data(). The
            // record takes a copy of the report, which leaves the original intact for the hook.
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
    std::weak_ptr<IHardwareBus> bus() override { return parent; }
    std::string path() override { return path_; }
    int product_id() override { return 0x6A82; }
    std::string product_name() override { return "fake"; }
    future<std::string> product_name_async() override {
        return make_ready_future(std::string("fake"));
    }
    unsigned activity() override { return 0; }
    int bus_type() override { return bus_kind; }
    int device_index() override { return 0; }
    // Counts the call whichever answer it gives, and leaves is_connected alone; a test that wants
    // the device gone must clear that too.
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
    // Asks the manager at each call, so a later config_set reaches an engine that already exists.
    // It holds a reference, so the manager must outlive the engine.
    c.system_command_mutex = [&manager] { return manager.config_get(config_system_command_mutex); };
    // Only the address is kept; the caller's clock must live as long as the engine uses it.
    c.clock = &clock;
    // Read once, here: changing the manager's swid afterwards does not reach this context.
    c.swid = static_cast<int>(manager.swid());
    c.protocol = ProtocolVexil20;
    return c;
}

} // namespace devio::testing
