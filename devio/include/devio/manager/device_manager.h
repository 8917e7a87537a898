#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devio/bus/hardware_bus.h"
#include "devio/bus/hardware_device.h"
#include "devio/core/configuration.h"
#include "devio/core/device_interface.h"
#include "devio/core/device_manager_interface.h"
#include "devio/core/timer.h"
#include "devio/event/producer.h"
#include "devio/filter/bus_owner.h"
#include "devio/runtime/executor.h"
#include "devio/runtime/future.h"
#include "devio/runtime/job_queue.h"
#include "ombi/platform/clock.h"
#include "ombi/platform/deployment_config.h"

namespace ombi::platform::hid {
class backend;
}
namespace ombi::platform::bt {
class backend;
}

namespace devio {

class DeviceManager;

// What the manager asks for when a receiver is plugged while Varrow is on: the receiver's own
// device (listed and announced like any device), the bus of its paired slots, and how to ask
// the receiver to enumerate its slots (the future fails when it cannot).
struct ReceiverStack {
    std::shared_ptr<IDevice> device;
    std::shared_ptr<IHardwareBus> bus;
    std::function<future<void>()> enumerate_devices;
};

// Everything a receiver factory is given. The manager calls the device's initDevice itself.
struct ReceiverRequest {
    std::shared_ptr<IDeviceManager> manager;
    std::shared_ptr<IHardwareDevice> hardware;
    // Paired-device slots and family, from the deployment's receiver table.
    int slots = 0;
    ombi::platform::deployment_config::receiver_kind kind =
        ombi::platform::deployment_config::receiver_kind::varrow;
    std::shared_ptr<Configuration> configuration;
    ombi::platform::clock* clock = nullptr;
};

// Makes a receiver's stack; an empty device means "make a plain device of it instead".
using ReceiverFactory = std::function<ReceiverStack(const ReceiverRequest&)>;
// The receiver bus of the device library over the receiver's channel: what a manager uses
// when its options name no other factory.
ReceiverStack make_receiver_bus(const ReceiverRequest& request);
// Makes the bottom bus of the stack; null means no bus can be made (the connection fails).
using PrimaryBusFactory = std::function<std::shared_ptr<IHardwareBus>(DeviceManager&)>;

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
//
// Its owner ends it with release() before letting go: a job of its own queue holds it while
// that job runs, so the last reference can go on that queue, long after the owner has moved
// on, and a destructor there would close buses and produce removals into a world that may
// have gone.
//
// The bus stack, from the bottom: the HID bus, the combiner that joins the collections of one
// device, and, when the HID bus made a Bluetooth radio bus, the pairing filter, which takes in
// the HID bus's secondary (GATT) bus itself; otherwise the buses the top one names as
// secondary (the LE bus) are added beside it.
class DeviceManager : public IDeviceManager,
                      public Subscriber<IIHardwareBus::PlugUnplug>,
                      public Subscriber<IIDeviceManager::ActiveChanged>,
                      public Subscriber<IITimer::TimerEvent>,
                      public IBusOwner,
                      public std::enable_shared_from_this<DeviceManager> {
public:
    struct Options {
        // Seeds the software id generator; by default the clock's time in microseconds.
        std::optional<std::uint32_t> seed;
        // Times the devices it makes and the receiver retries; it must outlive the manager.
        ombi::platform::clock* clock = &ombi::platform::real_clock();
        // The HID backend the default primary bus reads; by default the process's one.
        std::shared_ptr<ombi::platform::hid::backend> hid_backend{};
        // The Bluetooth backend of the default primary bus's Bluetooth buses; by default the
        // process's one (OMBI_BT_BACKEND, else the deployment file's "hardware.bt_backend").
        std::shared_ptr<ombi::platform::bt::backend> bt_backend{};
        // The last group of the Vexil GATT UUIDs ("hardware.gatt_uuid_node").
        std::string gatt_uuid_node = ombi::platform::deployment_config::default_gatt_uuid_node;
        // The maker's ids: vendor, receivers with their slot counts, the receiver range.
        ombi::platform::deployment_config::hardware_ids hardware =
            ombi::platform::deployment_config::simulated_hardware();
        // In place of the HID bus over hid_backend.
        PrimaryBusFactory primary_bus{};
        // Without one, a receiver becomes a plain device.
        ReceiverFactory receiver_factory{};
    };

    // The retry timer's id.
    static constexpr int addbusRetryTimerId = 1;

    static std::shared_ptr<DeviceManager> create(Options options);
    static std::shared_ptr<DeviceManager> create() { return create(Options{}); }
    ~DeviceManager() override;
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    // Ends the manager for its owner and returns when it is over: its buses are closed, its
    // devices removed (each with its removal event), its retry timer stopped, its queue
    // drained and stopped, so that no thread of the manager calls out any more. Later calls
    // fail with the stopped queue's error; a second release does nothing. It cannot wait on
    // the manager's own queue: there it logs, does nothing and returns false.
    bool release() override;

    // The items that exist; everything else is refused by config_set.
    static bool is_known_item(ConfigItem item);
    // Whether a change of the item re-stacks the buses.
    static bool restacks_busses(ConfigItem item);

    // IIDeviceManager.
    future<void> shutdown_async() override;
    future<std::vector<std::shared_ptr<IDevice>>> devices_async() override;
    future<std::vector<std::shared_ptr<IDevice>>>
    devices_on_bus_async(std::shared_ptr<IDevice> bus) override;
    future<void> set_persistent_data_directory_async(DataFolder directory) override;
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
    bool persistent_data_directory(DataFolder directory) override;
    bool set_active(bool active) override;
    bool config_set(ConfigItem item, bool value) override;

    // The HID bus the manager stacks by default, over that backend, with its Bluetooth buses
    // over the Bluetooth backend of the options.
    std::shared_ptr<IHardwareBus>
    make_hid_bus(std::shared_ptr<ombi::platform::hid::backend> backend);

    // IBusOwner: filters handle the events of the bus below on the manager's queue.
    devio::executor bus_jobs() const override { return m_queueExecutor; }

    // IIHardwareBus::PlugUnplug of every bus added, on the manager's queue.
    void onPlug(std::shared_ptr<IHardwareDevice> device) override;
    void onUnplug(std::shared_ptr<IHardwareDevice> device) override;
    void onPowerChange(bool standBy) override;
    // The retry timer's event, on the manager's queue.
    void onTimerEvent(int id) override;

    // What tests and diagnostics read; each runs on the manager's queue and waits for it, so
    // never call them from there.
    struct Snapshot {
        int retry_count = 0;
        std::size_t retry_busses = 0;
        std::size_t top_level_busses = 0;
        std::size_t added_busses = 0;
        std::size_t devices = 0;
        bool connected = false;
        bool connecting = false;
    };
    Snapshot snapshot();

    // The folder as stored (with its trailing separator); read on the manager's queue.
    std::string stored_persistent_data_directory() const {
        return m_persistentDataDirectory.path();
    }
    // The configuration every device made by this manager shares.
    std::shared_ptr<Configuration> configuration() const { return m_config; }

protected:
    explicit DeviceManager(const Options& options);

    // Connects the hardware buses the first time anybody asks for devices; while one runs,
    // callers wait for it.
    virtual future<void> connectToHardwareBussesSerialized();
    // One pass, and one more for every change that arrived during it.
    virtual future<void> connectToHardwareBussesWithRepeat();
    // Builds the stack and adds its top bus and the secondary buses.
    virtual future<void> connectToHardwareBusses();
    // A receiver stack when asked for and possible (its device is returned), else a Device.
    virtual std::shared_ptr<IDevice> makeDevice(std::shared_ptr<IHardwareDevice> hwdev,
                                                bool noReceiverBus, int pid);
    // Listens to the bus, lists its devices and plugs each in turn.
    virtual future<void> add_bus_async(std::shared_ptr<IHardwareBus> bus);
    // Unplugs every device on the bus (and on the layers below it) and forgets the bus.
    virtual void removeBus(std::shared_ptr<IHardwareBus> bus);
    // A configuration change that affects which devices exist.
    virtual future<void> reenumerate_busses();

    // ActiveChanged, from the manager's own producer.
    void onActiveChanged(bool active) override;

private:
    // What the manager held, taken out of it on its queue so that the owner's thread closes
    // and frees it after the queue has stopped.
    struct Leftovers {
        std::vector<std::shared_ptr<IHardwareBus>> busses;
        std::vector<std::shared_ptr<IDevice>> devices;
        std::shared_ptr<ITimer> timer;
    };
    // Removes every bus and device and stops listening; afterwards every handler that would
    // change the lists is refused. Runs where the lists are ours: on the queue, or in the
    // destructor, when no job of the manager can run any more.
    Leftovers take_down();
    // Stops the queue, then the timer, closes the buses and lets all of it go.
    void finish(Leftovers left);
    // Stops listening to buses that a removal or a new stack replaced and closes them, in the
    // order given (a top bus before the layers under it): nothing of theirs, nor the manager's
    // hold on them, outlives the stack they belonged to.
    void retire(const std::vector<std::shared_ptr<IHardwareBus>>& busses);
    // Removes the stacked buses, with every layer under them, before a new stack is built.
    void retire_stack();
    bool on_queue_thread() const { return m_queueThread.load() == std::this_thread::get_id(); }
    // Throws ShuttingDown once the manager has been taken down.
    void check_open() const;
    future<void> lazyInit();
    void on_subscribe(Subscriber<IIDeviceManager::ArrivalRemoval>* s) override;
    // The hooks of the other producers stay visible beside the ones overridden here.
    using Producer<IIDeviceManager::ActiveChanged>::on_subscribe;
    using Producer<IIDeviceManager::ConfigChanged>::on_subscribe;
    using Producer<IIDeviceManager::UnreportedError>::on_subscribe;
    using Producer<IIDeviceManager::SentryEvent>::on_subscribe;
    unsigned draw_swid();
    future<void> onPlugHandler(std::shared_ptr<IHardwareDevice> hwdev);
    bool suppressed(const std::shared_ptr<IHardwareDevice>& hwdev) const;
    int receiver_slots(int pid) const;
    ombi::platform::deployment_config::receiver_kind receiver_kind_of(int pid) const;
    std::shared_ptr<IHardwareBus> make_primary_bus();
    void dumpDevices();
    void produce_arrival(const std::shared_ptr<IDevice>& device);
    void produce_removal(const std::shared_ptr<IDevice>& device);
    void retry_later(const std::shared_ptr<IHardwareBus>& bus, const char* why);
    void judge_retry_pass(const std::string& last_failure);
    bool in_retry_set(const std::shared_ptr<IHardwareBus>& bus) const;
    void erase_from_retry_set(const std::shared_ptr<IHardwareBus>& bus);
    // The receiver whose slots the bus holds, or null.
    struct Receiver;
    Receiver* receiver_of_bus(const std::shared_ptr<IHardwareBus>& bus);
    Receiver* receiver_of_device(const std::shared_ptr<IDevice>& device);
    devio::executor queue() const { return m_queueExecutor; }
    devio::executor inline_executor() const { return m_inlineExecutor; }

    struct Receiver {
        ReceiverStack stack;
        // The enumeration of its bus while add_bus_async of it runs; a second plug waits on it.
        shared_future<void> enumeration;
    };

    // Set by take_down, on the queue.
    bool m_closed = false;
    // Serialises release(); m_released is read and written only under it.
    std::mutex m_releaseMutex;
    bool m_released = false;
    // The queue's one worker (it is not retired before the queue stops).
    std::atomic<std::thread::id> m_queueThread{};
    // The running serialized connection; empty when none runs.
    shared_future<void> m_connectFuture;
    bool m_repeatRequested = false;
    bool m_connected = false;
    std::atomic<unsigned> m_swid{0};
    std::atomic<bool> m_active{true};
    DataFolder m_persistentDataDirectory;
    std::shared_ptr<Configuration> m_defaults;
    std::shared_ptr<Configuration> m_config;
    ombi::platform::clock* m_clock;
    job_queue m_internalJobs;
    std::map<std::shared_ptr<IHardwareDevice>, std::shared_ptr<IDevice>, HardwareDevicePathLess>
        m_deviceList;
    std::set<std::shared_ptr<IHardwareBus>> m_addedBusses;
    std::set<std::shared_ptr<IHardwareBus>> m_busses;
    // The layers under each stacked top-level bus (the HID bus under the combiner): devices
    // that pass the combiner unchanged name the lower bus as theirs.
    std::map<std::shared_ptr<IHardwareBus>, std::vector<std::shared_ptr<IHardwareBus>>>
        m_layersBelow;
    // Keyed by the receiver's own device.
    std::map<std::shared_ptr<IDevice>, Receiver> m_receivers;
    std::shared_ptr<ITimer> m_retryTimer;
    int m_retryCount = 0;
    // In the order the receivers failed, so that a pass tries the earliest failure first.
    std::vector<std::shared_ptr<IHardwareBus>> m_retryBusses;
    ombi::platform::deployment_config::hardware_ids m_hardware;
    std::shared_ptr<ombi::platform::hid::backend> m_hidBackend;
    std::shared_ptr<ombi::platform::bt::backend> m_btBackend;
    std::string m_gattUuidNode;
    PrimaryBusFactory m_primaryBusFactory;
    ReceiverFactory m_receiverFactory;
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
