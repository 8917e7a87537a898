#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "devio/bus/hardware_bus.h"
#include "devio/bus/hardware_device.h"
#include "devio/core/configuration.h"
#include "devio/core/device_interface.h"
#include "devio/core/device_manager_interface.h"
#include "devio/event/producer.h"
#include "devio/runtime/executor.h"
#include "devio/runtime/future.h"
#include "devio/runtime/job_queue.h"
#include "ombi/platform/clock.h"

namespace devio {

// Completes when every future has completed; fails with the first failure in the given order,
// so that one device that shut down badly is not hidden by the ones after it.
future<void> all_completed_first_failure(std::vector<future<void>> futures);

// Orders hardware devices by their path, so that two objects for one path are one key.
struct HardwareDevicePathLess {
    bool operator()(const std::shared_ptr<IHardwareDevice>& a,
                    const std::shared_ptr<IHardwareDevice>& b) const;
};

// The library's device manager: it owns the configuration items, the software id, the active
// flag and the devices it has made, and runs all of its own work as labelled jobs on its one
// "devio internal jobs" queue, so its lists need no lock.
class DeviceManager : public IDeviceManager,
                      public Subscriber<IIDeviceManager::ActiveChanged>,
                      public std::enable_shared_from_this<DeviceManager> {
public:
    struct Options {
        // Seeds the software id generator; by default the clock's time in microseconds.
        std::optional<std::uint32_t> seed;
        // Times the devices it makes; it must outlive the manager.
        ombi::platform::clock* clock = &ombi::platform::real_clock();
    };

    static std::shared_ptr<DeviceManager> create(Options options);
    static std::shared_ptr<DeviceManager> create() { return create(Options{}); }
    ~DeviceManager() override;
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    // The items that exist; everything else is refused by config_set.
    static bool is_known_item(ConfigItem item);
    // Whether a change of the item re-stacks the buses.
    static bool restacks_busses(ConfigItem item);

    // IIDeviceManager.
    future<void> shutdown_async() override;
    future<std::vector<std::shared_ptr<IDevice>>> devices_async() override;
    future<std::vector<std::shared_ptr<IDevice>>>
    devices_on_bus_async(std::shared_ptr<IDevice> bus) override;
    future<void> set_persistent_data_directory_async(std::string directory) override;
    void swid(unsigned id) override;
    unsigned swid() override;
    bool config_default(ConfigItem item, bool& value) override;
    bool config_default(ConfigItem item) override;
    bool config_get(ConfigItem item, bool& value) override;
    bool config_get(ConfigItem item) override;
    future<void> config_set_async(ConfigItem item, bool value) override;
    future<void> config_add_brennic_device(int pid, BrennicDeviceConfig config) override;
    std::map<int, BrennicDeviceConfig> config_get_brennic_devices() override;
    bool is_active() override;
    future<void> set_active_async(bool active) override;
    void report_unreported_error(const char* context) override;
    void sentry_event(SentryEvent::Severity severity, SentryEvent::Category category,
                      std::string text, bool logfile) override;
    std::vector<std::shared_ptr<IDevice>> devices() override;
    std::vector<std::shared_ptr<IDevice>> devices_on_bus(std::shared_ptr<IDevice> bus) override;
    bool persistent_data_directory(std::string directory) override;
    bool set_active(bool active) override;
    bool config_set(ConfigItem item, bool value) override;

    // The folder as stored (with its trailing separator); read on the manager's queue.
    std::string stored_persistent_data_directory() const { return m_persistentDataDirectory; }
    // The configuration every device made by this manager shares.
    std::shared_ptr<Configuration> configuration() const { return m_config; }

protected:
    explicit DeviceManager(const Options& options);

    // Connects the hardware buses the first time anybody asks for devices.
    virtual future<void> connectToHardwareBussesSerialized();
    // A configuration change that affects which devices exist.
    virtual future<void> reenumerate_busses();

    // ActiveChanged, from the manager's own producer.
    void onActiveChanged(bool active) override;

private:
    future<void> lazyInit();
    void on_subscribe(Subscriber<IIDeviceManager::ArrivalRemoval>* s) override;
    unsigned draw_swid();
    devio::executor queue() const { return m_queueExecutor; }
    devio::executor inline_executor() const { return m_inlineExecutor; }

    // A bus connection is running; set and cleared by the serialized connection.
    bool m_connecting = false;
    bool m_repeatRequested = false;
    bool m_connected = false;
    std::atomic<unsigned> m_swid{0};
    std::atomic<bool> m_active{true};
    std::string m_persistentDataDirectory;
    std::shared_ptr<Configuration> m_defaults;
    std::shared_ptr<Configuration> m_config;
    ombi::platform::clock* m_clock;
    job_queue m_internalJobs;
    std::map<std::shared_ptr<IHardwareDevice>, std::shared_ptr<IDevice>, HardwareDevicePathLess>
        m_deviceList;
    std::set<std::shared_ptr<IHardwareBus>> m_addedBusses;
    std::set<std::shared_ptr<IHardwareBus>> m_busses;
    bool m_useBluetooth = false;
    bool m_useBle = false;
    bool m_useVarrow = false;
    bool m_useUsb = false;
    // The manager's own generator: the C runtime's one is shared by the whole process and
    // cannot be seeded by a test. Neighbouring seeds (start times a microsecond apart) must not
    // give one id, which rules out a plain linear congruential generator.
    std::mutex m_randomMutex;
    std::mt19937 m_random;
    devio::executor m_queueExecutor;
    devio::executor m_inlineExecutor;
};

} // namespace devio
