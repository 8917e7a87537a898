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
#include "devio/hid/hid_collection.h"
#include "devio/hid/hid_event_thread.h"
#include "ombi/platform/clock.h"

namespace ombi::platform::hid {
class backend;
class device;
struct event;
} // namespace ombi::platform::hid

namespace devio {

// The bottom bus of the device manager's stack: the HID collections the platform's backend
// presents, one HidDevice each, announced with onPlug and onUnplug as they come and go, and
// onPowerChange(false) when the machine wakes.
//
// The bus's own event thread (HidEventThread) takes the backend's device changes and every
// registration of an open channel; it is started by the first device listing or the first
// subscriber. A channel registered with the bus belongs to it from then on: the bus closes it
// as soon as its device is reported gone, and a device's later open then finds it closed.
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
    // Stops the event thread (as the destructor does); the bus does not start again.
    void close() override;

    // Starts the event thread once. False with FailedToCreateWindow (41) when it cannot start.
    bool lazyStart();

    // The registration requests, carried out on the event thread. A register returns the
    // number of the registration, 0 on failure (the thread's last error says why: ShuttingDown
    // before the bus has started).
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
    void read_failed_with_disconnect_error(const std::string& path);

    const HidIdentityConfig& identity() const { return m_identity; }
    const std::shared_ptr<ombi::platform::hid::backend>& backend() const { return m_backend; }
    ombi::platform::clock& clock() const { return *m_clock; }
    // Registrations tracked now (open or already closed by the bus).
    std::size_t tracked_handles() const;

protected:
    void on_subscribe(Subscriber<IIHardwareBus::PlugUnplug>* s) override;

private:
    explicit HidBus(Context context);

    bool event_thread_start(std::uint32_t& sys);
    void event_thread_cleanup();
    void processDeviceChange(const ombi::platform::hid::event& change);
    void closeTrackedHandles(const std::string& path);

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
    std::uint64_t m_next_notification = 1;
    // Registration number -> the backend's listener id; touched only on the event thread.
    std::map<std::uint64_t, std::uint64_t> m_interface_notifications;

    std::mutex m_lazy_start_mutex;
    bool m_started = false;
    HidEventThread m_events;
};

} // namespace devio
