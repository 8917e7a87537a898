#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "devio/bus/hardware_bus.h"
#include "devio/core/configuration.h"
#include "devio/hid/hid_collection.h"
#include "devio/hid/hid_event_thread.h"
#include "ombi/platform/clock.h"

namespace ombi::platform::hid {
class backend;
class device;
struct event;
} // namespace ombi::platform::hid

namespace ombi::platform::bt {
class backend;
} // namespace ombi::platform::bt

namespace devio {

class IDeviceManager;
class BluetoothClassicBus;
class BluetoothLeBus;
class GattBus;

// The bottom bus of the device manager's stack: the HID collections the platform's backend
// presents, one HidDevice each, announced with onPlug and onUnplug as they come and go, and
// onPowerChange(false) when the machine wakes.
//
// The bus's own event thread (HidEventThread) takes the backend's device changes and every
// registration of an open channel; it is started by the first device listing or the first
// subscriber. A channel registered with the bus belongs to it from then on: the bus closes it
// as soon as its device is reported gone, and a device's later open then finds it closed.
//
// It also makes and owns the Bluetooth buses beside it, from the manager's configuration items
// as they are when the bus is made (a change of them re-stacks with a new bus): with Blevex and
// item 13 on, only the LE bus, as its one secondary bus; otherwise the classic bus (active when
// Bluetooth or Ble is on) as its Bluetooth bus and, when Ble or BleMonitor is on, the GATT bus
// as its secondary bus. While the LE bus is there, HID nodes of LE devices are left to it.
class HidBus : public IHardwareBus, public std::enable_shared_from_this<HidBus> {
public:
    struct Context {
        // The platform's HID backend; without one the bus cannot start.
        std::shared_ptr<ombi::platform::hid::backend> backend;
        // The device manager's job queue: the bus's executor, and its devices'.
        devio::executor jobs;
        HidIdentityConfig identity;
        // The device manager's report of a failure that has no caller to go to.
        std::function<void(const char* context)> report_unreported_error;
        // Times the request time-out, writes and the product-id question.
        ombi::platform::clock* clock = &ombi::platform::real_clock();
        // The configuration items are read through it; without it every item reads false.
        std::weak_ptr<IDeviceManager> manager;
        // What the Bluetooth buses run on; without one they are made but never start.
        std::shared_ptr<ombi::platform::bt::backend> bt_backend;
        // The deployment's GATT UUID node ("hardware.gatt_uuid_node").
        std::string gatt_uuid_node;
    };

    static std::shared_ptr<HidBus> create(Context context);
    // Stops the event thread, which releases every registration; never joins itself when the
    // last reference goes on that thread.
    ~HidBus() override;
    HidBus(const HidBus&) = delete;
    HidBus& operator=(const HidBus&) = delete;

    // The collections present now that open (each is opened once and closed again). On a
    // failure the list is empty and the thread's last error says why; an empty list with
    // nothing wrong clears it.
    std::vector<std::shared_ptr<IHardwareDevice>> devices() override;
    bool wants_combiner() override { return true; }
    // The classic bus, when the bus made one.
    std::vector<std::shared_ptr<IBluetoothBus>> bluetooth_busses() override;
    // The LE bus when the bus made it, else the GATT bus when it made one.
    std::vector<std::shared_ptr<IHardwareBus>> secondary_busses() override;
    // Stops the event thread (as the destructor does) and the Bluetooth buses' watches; the
    // bus does not start again.
    void close() override;

    // The manager's value of the item, in `value`. False with ShuttingDown when the manager is
    // gone.
    bool config_get(ConfigItem item, bool& value);

    // Starts the event thread once. False with FailedToCreateWindow (41) when it cannot start.
    bool lazyStart();

    // The registration requests, carried out on the event thread, except a device handle's,
    // which its caller makes in the bus's table. A register returns the number of the
    // registration, 0 on failure (the thread's last error says why: ShuttingDown before the bus
    // has started).
    std::uint64_t registerDeviceNotificationAndTakeOwnershipOfHandle(
        std::shared_ptr<ombi::platform::hid::device> handle, const std::string& path);
    void unregisterDeviceNotificationAndCloseTrackedHandle(
        std::uint64_t notification, const std::shared_ptr<ombi::platform::hid::device>& handle);
    std::uint64_t registerInterfaceNotification();
    void unregisterInterfaceNotification(std::uint64_t notification);

    // True while the bus tracks that very channel as open under that registration.
    bool
    verifyDeviceNotificationHandleOpen(std::uint64_t notification,
                                       const std::shared_ptr<ombi::platform::hid::device>& handle);

    // Whether a collection with this path is present; when not, announces it as unplugged.
    bool verify_device_exists(const std::string& path);
    // Announces the collection with this path as unplugged (its reads found it gone).
    // Tells the layers above that the device of `path` is gone, as read or listing found; of
    // that appearance of it, where known.
    void read_failed_with_disconnect_error(const std::string& path, std::uint64_t instance = 0);

    const HidIdentityConfig& identity() const { return m_identity; }
    const std::shared_ptr<ombi::platform::hid::backend>& backend() const { return m_backend; }
    ombi::platform::clock& clock() const { return *m_clock; }
    // Registrations tracked now (open or already closed by the bus).
    std::size_t tracked_handles() const;

protected:
    void on_subscribe(Subscriber<IIHardwareBus::PlugUnplug>* s) override;

private:
    explicit HidBus(Context context);

    // Makes the Bluetooth buses.
    void init(const Context& context);
    // A HID node that belongs to the LE bus (an LE device's, while that bus exists).
    bool left_to_le_bus(const std::string& path) const;
    // Has the backend's device changes reach the event thread; run by the first start.
    void watch_interfaces();
    void event_thread_cleanup();
    void processDeviceChange(const ombi::platform::hid::event& change);
    // Closes the tracked handles of `path` that are of this appearance of it (all of them when
    // either side does not know its appearance).
    void closeTrackedHandles(const std::string& path, std::uint64_t instance);

    std::uint64_t registerDeviceNotificationAndTakeOwnershipOfHandle_worker(
        std::shared_ptr<ombi::platform::hid::device> handle, const std::string& path);
    void unregisterDeviceNotificationAndCloseTrackedHandle_worker(
        std::uint64_t notification, const std::shared_ptr<ombi::platform::hid::device>& handle);
    std::uint64_t registerInterfaceNotification_worker();
    void unregisterInterfaceNotification_worker(std::uint64_t notification);

    struct Tracked {
        std::shared_ptr<ombi::platform::hid::device> handle; // null once the bus closed it
        std::string path;
    };

    std::shared_ptr<ombi::platform::hid::backend> m_backend;
    HidIdentityConfig m_identity;
    std::function<void(const char*)> m_report_unreported_error;
    ombi::platform::clock* m_clock;

    mutable std::mutex m_tracked_handles_mutex;
    std::map<std::uint64_t, Tracked> m_tracked_handles;
    // Set when the event thread has released what it tracked; under m_tracked_handles_mutex.
    bool m_tracking_ended = false;
    std::uint64_t m_next_notification = 1;
    // Registration number -> the backend's listener id. Made on the event thread, except the
    // first start's, which runs on its caller.
    std::mutex m_interface_mutex;
    std::map<std::uint64_t, std::uint64_t> m_interface_notifications;

    std::mutex m_lazy_start_mutex;
    bool m_started = false;
    HidEventThread m_events;

    // Set by init, before the bus is shared, and only read afterwards.
    std::weak_ptr<IDeviceManager> m_manager;
    std::shared_ptr<ombi::platform::bt::backend> m_bt_backend;
    std::shared_ptr<BluetoothClassicBus> m_classic_bus;
    std::shared_ptr<GattBus> m_gatt_bus;
    std::shared_ptr<BluetoothLeBus> m_le_bus;
};

} // namespace devio
