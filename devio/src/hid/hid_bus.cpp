/*
 * Lists HID interfaces, reports their arrival and removal to subscribers, and closes tracked
 * handles when their interface goes. The first listing or subscription starts an event thread; the
 * backend's notices are posted to it and become plug and unplug events there, and most
 * registration requests are sent to it and waited for. At creation the configuration decides which
 * Bluetooth buses stand beside this one, and nodes that belong to the LE bus are then left out
 * here. Stopping the event thread runs a clean-up that drops the backend listeners and closes what
 * is still tracked. Each table has its own mutex, which is released before a handle is closed or
 * the backend is called.
 */
#include "devio/hid/hid_bus.h"

#include <utility>

#include "devio/bluetooth/classic_bus.h"
#include "devio/bluetooth/gatt_bus.h"
#include "devio/bluetooth/le_bus.h"
#include "devio/core/device_manager_interface.h"
#include "devio/hid/hid_device.h"
#include "devio/log/xlog.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/last_error.h"
#include "ombi/platform/bluetooth.h"
#include "ombi/platform/hid.h"

#define BUS_LOG(level, ...) xlog_print(xlog_default_tag, level, __PRETTY_FUNCTION__, __VA_ARGS__)

namespace devio {

namespace hid = ombi::platform::hid;

// Built in two steps, so that a shared_ptr already owns the bus when init() runs. The constructor
// takes its own copy of the context and moves from that, so the one passed to init() is still
// intact.
std::shared_ptr<HidBus> HidBus::create(Context context) {
    std::shared_ptr<HidBus> bus(new HidBus(context));
    bus->init(context);
    return bus;
}

// A context without a clock gets the real one. The event thread is built from *m_clock, so that
// member has to be initialised before m_events. The clean-up handler holds a plain this, so the
// thread must be stopped before the members it uses are destroyed.
HidBus::HidBus(Context context)
    : m_backend(std::move(context.backend)), m_identity(std::move(context.identity)),
      m_report_unreported_error(context.report_unreported_error),
      m_clock(context.clock ? context.clock : &ombi::platform::real_clock()),
      m_events(HidEventThread::Handlers{{}, [this] { event_thread_cleanup(); }}, *m_clock) {
    BUS_LOG(xlog_level_info, "HidBus constructor");
    // These must be in place before init(), which reads the configuration through the manager and
    // passes the executor and the Bluetooth backend on to the buses it makes.
    set_executor(context.jobs);
    m_manager = context.manager;
    m_bt_backend = context.bt_backend;
}

// The event thread is stopped first, while the tables and the backend still exist. Weak pointers
// to this bus no longer lock by now, so a queued device change is dropped, while the clean-up
// works through this.
HidBus::~HidBus() {
    BUS_LOG(xlog_level_info, "HidBus::~HidBus enter");
    // Runs the clean-up on the event thread (or here, when this is that thread).
    m_events.stop();
    if (m_le_bus)
        m_le_bus->stop();
    BUS_LOG(xlog_level_info, "HidBus::~HidBus exit");
}

// Ends the event sources but keeps the object. m_started is not reset, so a bus that had been
// started does not start its thread again at the next listing.
void HidBus::close() {
    BUS_LOG(xlog_level_info, "HidBus::close");
    m_events.stop();
    // The Bluetooth buses watch the Bluetooth backend on its thread: an owner letting the
    // stack go must not hear from them afterwards either.
    if (m_le_bus)
        m_le_bus->stop();
    // These can be null: init() makes either the LE bus alone or the classic bus, with or without
    // GATT.
    if (m_gatt_bus)
        m_gatt_bus->close();
    if (m_classic_bus)
        m_classic_bus->close();
}

// The return value tells whether the item could be read, and value holds the answer. When the
// manager is gone, value stays untouched and the last error is ShuttingDown.
bool HidBus::config_get(ConfigItem item, bool& value) {
    std::shared_ptr<IDeviceManager> manager = m_manager.lock();
    if (!manager) {
        set_last_error(ShuttingDown, nullptr, 0);
        return false;
    }
    value = manager->config_get(item);
    return true;
}

// Chooses the Bluetooth buses once, at creation; a later change of configuration has no effect on
// them. For example, with only BleMonitor true, the classic bus is made but not enabled, and the
// GATT bus is made beside it.
void HidBus::init(const Context& context) {
    BUS_LOG(xlog_level_info, "HidBus::init");
    // Both conditions count: the item must be readable and true.
    auto item = [this](ConfigItem which) {
        bool value = false;
        return config_get(which, value) && value;
    };
    // In this order; an item that cannot be read counts as false.
    const bool bluetooth = item(Bluetooth);
    const bool ble = item(Ble);
    const bool ble_monitor = item(BleMonitor);
    const bool blevex = item(Blevex);
    const bool item13 = item(ConfigItem13);

    // Both items are needed to choose the LE bus. The Ble item does not take part in the choice
    // and is just passed on to that bus.
    if (item13 && blevex) {
        BUS_LOG(xlog_level_info, "HidBus::init making the Bluetooth LE bus");
        BluetoothLeBus::Context le;
        le.backend = m_bt_backend;
        le.manager = m_manager;
        le.jobs = executor();
        le.ble = ble;
        le.uuidNode = context.gatt_uuid_node;
        le.clock = m_clock;
        m_le_bus = BluetoothLeBus::create(std::move(le));
        // Returning here leaves the classic and GATT pointers null, so the LE bus is never
        // combined with either of them.
        return;
    }

    BluetoothClassicBus::Context classic;
    classic.backend = m_bt_backend;
    classic.jobs = executor();
    // Ble alone is enough to enable the classic bus; the Bluetooth item is not required.
    classic.enabled = bluetooth || ble;
    classic.report_unreported_error = m_report_unreported_error;
    m_classic_bus = BluetoothClassicBus::create(std::move(classic));

    if (ble || ble_monitor) {
        BUS_LOG(xlog_level_info, "HidBus::init making the GATT bus");
        GattContext gatt;
        gatt.backend = m_bt_backend;
        gatt.jobs = executor();
        gatt.uuid_node = context.gatt_uuid_node;
        gatt.manager = m_manager;
        gatt.clock = m_clock;
        m_gatt_bus = GattBus::create(std::move(gatt));
    }
}

// Lists the classic bus only. With the LE bus chosen the result is empty, and that bus is found in
// secondary_busses() instead.
std::vector<std::shared_ptr<IBluetoothBus>> HidBus::bluetooth_busses() {
    if (m_classic_bus)
        return {m_classic_bus};
    return {};
}

// Returns at most one bus. The order of the checks does not matter in practice, since init() never
// makes both.
std::vector<std::shared_ptr<IHardwareBus>> HidBus::secondary_busses() {
    if (m_le_bus)
        return {m_le_bus};
    if (m_gatt_bus)
        return {m_gatt_bus};
    return {};
}

// Tells whether a HID path belongs to a device that the LE bus reports, so that this bus does not
// report it a second time. If the Bluetooth backend knows no owner for the path, or the link is
// another one, the node is handled here.
bool HidBus::left_to_le_bus(const std::string& path) const {
    if (!m_le_bus || !m_bt_backend)
        return false;
    const std::optional<ombi::platform::bt::device_info> owner =
        m_bt_backend->device_for_hid_path(path);
    return owner && owner->link == ombi::platform::bt::transport::le;
}

// The mutex is held for the whole start, so a second caller waits and then finds the work done. A
// failure leaves m_started false, and the next listing or subscription tries again.
bool HidBus::lazyStart() {
    BUS_LOG(xlog_level_verbose, "HidBus::lazyStart enter");
    std::lock_guard<std::mutex> lock(m_lazy_start_mutex);
    if (m_started) {
        BUS_LOG(xlog_level_verbose, "HidBus::lazyStart already started");
        return true;
    }
    BUS_LOG(xlog_level_info, "HidBus::lazyStart performing startup");
    // Checked before the thread starts, so that a bus without a backend leaves no idle thread
    // behind.
    if (!m_backend) {
        BUS_LOG(xlog_level_warning, "HidBus::event_thread has no HID backend");
        set_last_error(FailedToCreateWindow, "could not start the event thread",
                       hid::ERROR_FILE_NOT_FOUND);
        return false;
    }
    if (!m_events.start()) {
        BUS_LOG(xlog_level_warning, "HidBus::lazyStart the event thread did not start");
        return false;
    }
    // Before the start returns, so that the first listing misses no plug. It runs here rather
    // than as the thread's first work, so that the start does not wait for the thread to run;
    // the changes it reports wait in the thread's queue until then.
    watch_interfaces();
    // Set even if the interfaces could not be watched, because watch_interfaces() returns nothing.
    // The bus then counts as started, and later calls do not try the watch again.
    m_started = true;
    BUS_LOG(xlog_level_verbose, "HidBus::lazyStart exit");
    return true;
}

void HidBus::on_subscribe(Subscriber<IIHardwareBus::PlugUnplug>* s) {
    BUS_LOG(xlog_level_info, "HidBus::on_subscribe enter");
    // The subscription stays; the reason the watch did not start is the thread's last error.
    if (!lazyStart())
        BUS_LOG(xlog_level_warning, "HidBus::on_subscribe could not start: %s",
                get_last_error().to_string().c_str());
    BUS_LOG(xlog_level_info, "HidBus::on_subscribe exit");
}

// Called once per successful start, by lazyStart() on the caller's thread and under its mutex. A
// result of 0 means that no listener was registered.
void HidBus::watch_interfaces() {
    BUS_LOG(xlog_level_info, "HidBus::event_thread start");
    if (registerInterfaceNotification_worker() == 0) {
        // The bus runs on without arrivals and removals; registrations still work.
        if (m_report_unreported_error)
            m_report_unreported_error("HidBus::event_thread");
        else
            BUS_LOG(xlog_level_warning, "HidBus::event_thread could not lock manager");
    }
    BUS_LOG(xlog_level_info, "HidBus::event_thread_has_started");
}

// On the event thread, after its loop: nothing it registered outlives it.
void HidBus::event_thread_cleanup() {
    // The numbers are copied first because the worker locks the same mutex and erases from the
    // same map. Looping over the live map would deadlock, or invalidate the iterator.
    std::map<std::uint64_t, std::uint64_t> interfaces;
    {
        std::lock_guard<std::mutex> lock(m_interface_mutex);
        interfaces = m_interface_notifications;
    }
    for (const auto& entry : interfaces)
        unregisterInterfaceNotification_worker(entry.first);
    std::map<std::uint64_t, Tracked> tracked;
    {
        // Flag and copy share one lock with registration: a handle registered before is in the
        // copy and gets released, and a later one is refused.
        std::lock_guard<std::mutex> lock(m_tracked_handles_mutex);
        // No handle is tracked from here on: none would be released.
        m_tracking_ended = true;
        tracked = m_tracked_handles;
    }
    // An entry may hold a null handle if its interface was removed earlier. The worker then just
    // deletes the entry.
    for (const auto& entry : tracked)
        unregisterDeviceNotificationAndCloseTrackedHandle_worker(entry.first, entry.second.handle);
    BUS_LOG(xlog_level_info, "HidBus::event_thread end");
}

// Runs on the event thread, from the closures that the backend listener posts. Each change leads
// to at most one event for the subscribers.
void HidBus::processDeviceChange(const hid::event& change) {
    switch (change.what) {
    case hid::event::kind::resume: {
        BUS_LOG(xlog_level_info, "HidBus resume");
        Producer<IIHardwareBus::PlugUnplug>::produce(
            [](IIHardwareBus::PlugUnplug* p) { p->onPowerChange(false); },
            "HidBus::PlugUnplug::onPowerChange");
        return;
    }
    // An arrival is announced without the probe that devices() applies, so a subscriber can
    // receive a device that a listing would leave out.
    case hid::event::kind::arrival: {
        BUS_LOG(xlog_level_info, "-hid- arrive HID interface, path=%s", change.info.path.c_str());
        if (left_to_le_bus(change.info.path))
            return;
        // The new device needs a shared pointer to the bus. If the last owner is already letting
        // go, none can be had and the event is dropped.
        std::shared_ptr<HidBus> self = weak_from_this().lock();
        if (!self)
            return;
        auto device = std::make_shared<HidDevice>(self, m_backend, change.info.path, 0);
        // The instance tells one appearance on a path from the next. A device unplugged and
        // plugged in again can come back under the same path.
        device->set_instance(change.info.instance);
        BUS_LOG(xlog_level_info, "HidBus::processDeviceChange arrive producing onPlug event");
        std::shared_ptr<IHardwareDevice> plugged = device;
        Producer<IIHardwareBus::PlugUnplug>::produce(
            [plugged](IIHardwareBus::PlugUnplug* p) { p->onPlug(plugged); },
            "HidBus::PlugUnplug::onPlug");
        return;
    }
    case hid::event::kind::removal: {
        BUS_LOG(xlog_level_info, "-hid- remove HID interface, path=%s", change.info.path.c_str());
        // Done before the LE check and before the event, so tracked handles are closed for every
        // removal, and by the time onUnplug is produced that work is over.
        closeTrackedHandles(change.info.path, change.info.instance);
        if (left_to_le_bus(change.info.path))
            return;
        std::shared_ptr<HidBus> self = weak_from_this().lock();
        if (!self)
            return;
        // A new object, not the one handed out on arrival. A receiver has to find its own device
        // by path and appearance, as CombinerDevice::remove_piece does, and not by pointer.
        auto device = std::make_shared<HidDevice>(self, m_backend, change.info.path, 0);
        device->set_instance(change.info.instance);
        BUS_LOG(xlog_level_info, "HidBus::processDeviceChange remove producing onUnplug event");
        std::shared_ptr<IHardwareDevice> unplugged = device;
        Producer<IIHardwareBus::PlugUnplug>::produce(
            [unplugged](IIHardwareBus::PlugUnplug* p) { p->onUnplug(unplugged); },
            "HidBus::PlugUnplug::onUnplug");
        return;
    }
    }
}

// Starts the watch if needed, then enumerates afresh on each call; nothing is cached. An empty
// list can mean failure or no devices, and the last error tells which.
std::vector<std::shared_ptr<IHardwareDevice>> HidBus::devices() {
    BUS_LOG(xlog_level_info, "HidBus::devices enter");
    std::vector<std::shared_ptr<IHardwareDevice>> list;
    if (!lazyStart()) {
        BUS_LOG(xlog_level_warning, "HidBus::devices exception: %s",
                get_last_error().to_string().c_str());
        return list;
    }
    // Enumerated after the start, when the watch is already registered: a device plugged in during
    // the listing may appear in both, but is not missed.
    hid::enumeration found = m_backend->enumerate();
    if (!found.outcome.ok()) {
        BUS_LOG(xlog_level_warning, "HidBus::devices enumeration failed, err=%d: %s",
                found.outcome.system_error, found.outcome.text.c_str());
        set_last_error(Win32PnPFailure, "enumeration failed",
                       static_cast<std::uint32_t>(found.outcome.system_error));
        return list;
    }
    // Throws if no shared_ptr owns the bus, unlike the weak locks in the event paths, which give
    // up quietly.
    std::shared_ptr<HidBus> self = shared_from_this();
    for (const hid::interface_info& info : found.interfaces) {
        if (left_to_le_bus(info.path)) {
            BUS_LOG(xlog_level_verbose, "HidBus::EnumerateInterfaces leaving an LE device's "
                                        "node to the LE bus");
            continue;
        }
        auto device = std::make_shared<HidDevice>(self, m_backend, info.path, 0);
        // Only the maker's Vexil and Brennic collections open; the probe keeps the rest out.
        if (device->probe()) {
            list.push_back(device);
            BUS_LOG(xlog_level_info, "HidBus::EnumerateInterfaces adding device to list");
        } else {
            BUS_LOG(xlog_level_verbose,
                    "HidBus::EnumerateInterfaces ignoring device it could not open");
        }
    }
    // A device rejected during the loop may have left an error behind. Resetting it lets the
    // caller tell an empty but successful listing from the failures above, which return earlier.
    if (list.empty())
        set_last_error(Success, nullptr, 0);
    BUS_LOG(xlog_level_info, "HidBus::devices exit, returning %d devices",
            static_cast<int>(list.size()));
    return list;
}

// Answers from a complete new listing, so a device counts as present only if it also passes the
// probe. It costs as much as devices() and is not a cheap lookup.
bool HidBus::verify_device_exists(const std::string& path) {
    for (const std::shared_ptr<IHardwareDevice>& device : devices()) {
        if (device->path() == path) {
            BUS_LOG(xlog_level_info, "HidBus::verify_device_exists - device is present: %s",
                    path.c_str());
            return true;
        }
    }
    BUS_LOG(xlog_level_info, "HidBus::verify_device_exists - device was lost: %s", path.c_str());
    // A negative answer has a side effect: subscribers get an unplug event for this path, even if
    // the backend sent no removal.
    read_failed_with_disconnect_error(path);
    return false;
}

// Reports a lost device without waiting for a removal notice. The event is produced directly from
// the calling thread and carries a stand-alone device object with just the path and instance for
// matching. Tracked handles are not touched here.
void HidBus::read_failed_with_disconnect_error(const std::string& path, std::uint64_t instance) {
    std::shared_ptr<HidBus> self = weak_from_this().lock();
    if (!self)
        return;
    auto lost = std::make_shared<HidDevice>(self, m_backend, path, 0);
    lost->set_instance(instance);
    std::shared_ptr<IHardwareDevice> placeholder = lost;
    BUS_LOG(xlog_level_info, "HidBus::read_failed_with_disconnect_error producing onUnPlug event");
    Producer<IIHardwareBus::PlugUnplug>::produce(
        [placeholder](IIHardwareBus::PlugUnplug* p) { p->onUnplug(placeholder); },
        "HidBus::PlugUnplug::onUnplug");
}

// Counts registrations, not open handles: an entry whose handle was closed by a removal is
// included until it is unregistered.
std::size_t HidBus::tracked_handles() const {
    std::lock_guard<std::mutex> lock(m_tracked_handles_mutex);
    return m_tracked_handles.size();
}

// The four requests. Each asks the event thread and waits for it; a register that cannot be
// carried out returns 0 with the reason as the thread's last error.

namespace {

// What a register request leaves for its sender. Shared with the request, which may still run
// after a sender that gave up has returned.
struct RegisterOutcome {
    // Stays 0 unless the registration worked, and 0 is never handed out as a number.
    std::uint64_t notification = 0;
    // The last error belongs to a thread. The reason is stored here on the event thread so that
    // the sender can set it again on its own.
    ErrorInfo failure;
};

} // namespace

// Tracking a handle is an entry in the bus's own table, under its mutex, which the event thread
// reads when a device goes: unlike a window's device notifications, it needs no turn on the
// event thread, so an open does not wait for that thread to wake. It is refused, as a request
// to the thread would be, while the thread does not run, and once the thread has released what
// it tracked.
std::uint64_t
HidBus::registerDeviceNotificationAndTakeOwnershipOfHandle(std::shared_ptr<hid::device> handle,
                                                           const std::string& path) {
    BUS_LOG(xlog_level_verbose, "registerDeviceNotificationAndTakeOwnershipOfHandle entry");
    std::uint64_t notification = 0;
    // An early answer only. The thread may stop between this check and the insertion, so the
    // worker tests m_tracking_ended again under the table's mutex.
    if (!m_events.running()) {
        BUS_LOG(xlog_level_info, "registerDeviceNotificationAndTakeOwnershipOfHandle no hwd");
        set_last_error(ShuttingDown, nullptr, 0);
    } else {
        notification = registerDeviceNotificationAndTakeOwnershipOfHandle_worker(handle, path);
    }
    BUS_LOG(xlog_level_verbose,
            "registerDeviceNotificationAndTakeOwnershipOfHandle exit, notif=%llu",
            static_cast<unsigned long long>(notification));
    return notification;
}

// Blocks until the event thread has done the work or the request fails. The closure holds its own
// copies of the number and the handle, so it stays valid if this call returns first.
void HidBus::unregisterDeviceNotificationAndCloseTrackedHandle(
    std::uint64_t notification, const std::shared_ptr<hid::device>& handle) {
    BUS_LOG(xlog_level_verbose,
            "unregisterDeviceNotificationAndCloseTrackedHandle entry, hNotification=%llu",
            static_cast<unsigned long long>(notification));
    switch (m_events.send([this, notification, handle] {
        unregisterDeviceNotificationAndCloseTrackedHandle_worker(notification, handle);
    })) {
    case HidEventThread::SendResult::Done: break;
    // Nothing is released from here in this case: the clean-up at the end of the event thread
    // deals with the entries that are still tracked.
    case HidEventThread::SendResult::NotRunning:
        BUS_LOG(xlog_level_info, "unregisterDeviceNotificationAndCloseTrackedHandle no hwnd");
        break;
    case HidEventThread::SendResult::Failed:
        BUS_LOG(xlog_level_warning, "HidBus::unregisterDeviceNotificationAndCloseTrackedHandle "
                                    "request failed or timed out");
        break;
    }
    BUS_LOG(xlog_level_verbose, "unregisterDeviceNotificationAndCloseTrackedHandle exit");
}

// Sends the registration to the event thread and brings back both the number and, on failure, the
// reason. A result of 0 always comes with a last error set on the calling thread.
std::uint64_t HidBus::registerInterfaceNotification() {
    BUS_LOG(xlog_level_verbose, "HidBus::registerInterfaceNotification entry");
    auto outcome = std::make_shared<RegisterOutcome>();
    auto request = [this, outcome] {
        outcome->notification = registerInterfaceNotification_worker();
        if (outcome->notification == 0)
            outcome->failure = get_last_error();
    };
    // Meant for a request that completes after its sender has given up: nobody would know the
    // number, and the listener would stay until the clean-up. If the registration itself failed,
    // the number is 0 and the worker finds nothing to remove.
    auto undo = [this, outcome] { unregisterInterfaceNotification_worker(outcome->notification); };
    std::uint64_t notification = 0;
    switch (m_events.send(request, undo)) {
    case HidEventThread::SendResult::Done:
        notification = outcome->notification;
        // The request ran but could not register. Its error was raised on the event thread and has
        // to be repeated here to be visible to the caller.
        if (notification == 0)
            outcome->failure.set_last_error();
        break;
    case HidEventThread::SendResult::NotRunning:
        BUS_LOG(xlog_level_info, "registerInterfaceNotification no hwnd");
        set_last_error(ShuttingDown, nullptr, 0);
        break;
    // The shared outcome is not read here, because the request may still be writing to it.
    case HidEventThread::SendResult::Failed:
        BUS_LOG(xlog_level_warning, "-hid- event thread request failed or timed out");
        set_last_error(FailedToRegisterDeviceNotification, "event thread did not answer", 0);
        break;
    }
    BUS_LOG(xlog_level_verbose, "HidBus::registerInterfaceNotification exit, index=%llu",
            static_cast<unsigned long long>(notification));
    return notification;
}

// An unknown or already removed number is ignored by the worker, so calling this twice does no
// harm.
void HidBus::unregisterInterfaceNotification(std::uint64_t notification) {
    BUS_LOG(xlog_level_verbose, "HidBus::unregisterInterfaceNotification entry");
    switch (m_events.send(
        [this, notification] { unregisterInterfaceNotification_worker(notification); })) {
    case HidEventThread::SendResult::Done: break;
    case HidEventThread::SendResult::NotRunning:
        BUS_LOG(xlog_level_info, "HidBus::unregisterInterfaceNotification no hwnd");
        break;
    case HidEventThread::SendResult::Failed:
        BUS_LOG(xlog_level_warning, "HidBus::unregisterInterfaceNotification request failed or "
                                    "timed out");
        break;
    }
    BUS_LOG(xlog_level_verbose, "HidBus::unregisterInterfaceNotification exit");
}

// True only if the number is registered, its handle was not closed by a removal, it is the same
// object as the caller's, and that object is still open. The null check comes before the
// comparison, so a null argument gives false and is_open() is not called on it.
bool HidBus::verifyDeviceNotificationHandleOpen(std::uint64_t notification,
                                                const std::shared_ptr<hid::device>& handle) {
    bool open = false;
    {
        std::lock_guard<std::mutex> lock(m_tracked_handles_mutex);
        auto it = m_tracked_handles.find(notification);
        if (it != m_tracked_handles.end() && it->second.handle && it->second.handle == handle &&
            handle->is_open())
            open = true;
    }
    BUS_LOG(xlog_level_verbose, "verifyDeviceNotificationHandleOpen exit, returning %d", open);
    return open;
}

// The workers run on the event thread, except the registration of a device handle, which runs
// on its caller and takes the table's mutex itself, and the first start's watch of the
// interfaces (see lazyStart).

std::uint64_t HidBus::registerDeviceNotificationAndTakeOwnershipOfHandle_worker(
    std::shared_ptr<hid::device> handle, const std::string& path) {
    // A null handle has to be refused, because a null in the table means that the handle was
    // already closed by a removal.
    if (!handle) {
        BUS_LOG(xlog_level_error, "registerDeviceNotificationAndTakeOwnershipOfHandle_worker: "
                                  "no handle");
        set_last_error(CannotOpenHandleToDevice, "RegisterDeviceNotification",
                       hid::ERROR_INVALID_HANDLE);
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_tracked_handles_mutex);
    // Tested under the same mutex as the clean-up's copy. An entry added after that copy would not
    // be released by anyone on the event thread.
    if (m_tracking_ended) {
        BUS_LOG(xlog_level_info, "registerDeviceNotificationAndTakeOwnershipOfHandle no hwd");
        set_last_error(ShuttingDown, nullptr, 0);
        return 0;
    }
    // The counter also serves interface registrations, so a number is not used in both tables. It
    // is guarded by this mutex in both places.
    const std::uint64_t notification = m_next_notification++;
    m_tracked_handles[notification] = Tracked{std::move(handle), path};
    BUS_LOG(xlog_level_info,
            "registerDeviceNotificationAndTakeOwnershipOfHandle_worker: new notif %llu to track "
            "%s",
            static_cast<unsigned long long>(notification), path.c_str());
    return notification;
}

// Takes the entry out of the table under the lock and closes the handle afterwards, so a slow
// close does not hold up other registrations and lookups.
void HidBus::unregisterDeviceNotificationAndCloseTrackedHandle_worker(
    std::uint64_t notification, const std::shared_ptr<hid::device>& handle) {
    std::shared_ptr<hid::device> to_close;
    {
        std::lock_guard<std::mutex> lock(m_tracked_handles_mutex);
        auto it = m_tracked_handles.find(notification);
        // Also the path for a second call with the same number: the first one erased the entry, so
        // the handle is not closed twice.
        if (notification == 0 || it == m_tracked_handles.end()) {
            BUS_LOG(xlog_level_error, "unregisterDeviceNotificationAndCloseTrackedHandle_worker "
                                      "hNotification not tracked");
            return;
        }
        // closeTrackedHandles() got here first when the interface went. Just the registration is
        // left to remove.
        if (!it->second.handle) {
            BUS_LOG(xlog_level_info, "unregisterDeviceNotificationAndCloseTrackedHandle_worker "
                                     "handle already closed");
        } else {
            // A mismatch is logged and does not stop the release: the tracked handle is closed and
            // the entry erased all the same.
            if (handle && handle != it->second.handle)
                BUS_LOG(xlog_level_error, "unregisterDeviceNotificationAndCloseTrackedHandle_"
                                          "worker mismatch");
            // Only what the bus itself tracks is closed here; the caller closes its own.
            to_close = std::move(it->second.handle);
        }
        m_tracked_handles.erase(it);
    }
    if (to_close) {
        to_close->close();
        BUS_LOG(xlog_level_info, "closed handle of notif %llu",
                static_cast<unsigned long long>(notification));
    }
}

// Closes the handles opened on a path that has gone. Several registrations can share a path, so
// the search goes through the whole table and does not stop at the first match.
void HidBus::closeTrackedHandles(const std::string& path, std::uint64_t instance) {
    std::vector<std::shared_ptr<hid::device>> to_close;
    {
        std::lock_guard<std::mutex> lock(m_tracked_handles_mutex);
        for (auto& entry : m_tracked_handles) {
            if (entry.second.path != path)
                continue;
            if (!entry.second.handle) {
                BUS_LOG(xlog_level_info, "handle of notif %llu already closed",
                        static_cast<unsigned long long>(entry.first));
                continue;
            }
            // A removal handled late, once the interface is back on the same path, leaves the
            // handles of the newcomer open.
            const std::uint64_t open_instance = entry.second.handle->info().instance;
            // If the removal names instance 5, a handle opened on 5 is closed and one opened on 6
            // is kept. A 0 on either side means that the instance is not known, and then the path
            // alone decides.
            if (instance != 0 && open_instance != 0 && open_instance != instance) {
                BUS_LOG(xlog_level_info, "notif %llu tracks a later appearance of %s: left open",
                        static_cast<unsigned long long>(entry.first), path.c_str());
                continue;
            }
            // The registration stays until the device's own close removes it.
            to_close.push_back(std::move(entry.second.handle));
            // Leaves the entry with a null handle, which the unregister worker and
            // verifyDeviceNotificationHandleOpen() read as already closed.
            entry.second.handle.reset();
        }
    }
    // The vector now owns the handles, so they can be closed with the table unlocked.
    for (const std::shared_ptr<hid::device>& handle : to_close) {
        handle->close();
        BUS_LOG(xlog_level_info, "closeTrackedHandle closed a handle of %s", path.c_str());
    }
}

// Registers a listener with the backend and returns the bus's own number for it, or 0 with the
// last error set. It runs on the event thread for a request, but on the caller's thread during
// lazyStart().
std::uint64_t HidBus::registerInterfaceNotification_worker() {
    BUS_LOG(xlog_level_verbose, "HidBus::registerInterfaceNotification_worker entry");
    if (!m_backend) {
        set_last_error(FailedToRegisterDeviceNotification, "no HID backend", 0);
        return 0;
    }
    // The backend stores the listener, so a shared pointer in it would keep the bus alive for as
    // long as it is registered, and the destructor that leads to its removal would not run.
    std::weak_ptr<HidBus> weak = weak_from_this();
    // The backend calls on its own thread; the change is handed to the event thread, which is
    // where bus events come from.
    const std::uint64_t listener = m_backend->subscribe([weak](const hid::event& change) {
        std::shared_ptr<HidBus> self = weak.lock();
        if (!self)
            return;
        // The change is copied into the closure because it is used after the backend's call has
        // returned. The weak pointer is locked again there, since the bus may go while the change
        // waits in the queue.
        self->m_events.post([weak, change] {
            if (std::shared_ptr<HidBus> bus = weak.lock())
                bus->processDeviceChange(change);
        });
    });
    if (listener == 0) {
        BUS_LOG(xlog_level_warning, "-hid- RegisterDeviceNotification_worker failed");
        set_last_error(FailedToRegisterDeviceNotification, "the backend could not watch", 0);
        return 0;
    }
    std::uint64_t notification = 0;
    {
        // The two mutexes are taken one after the other and never together, so this function
        // imposes no order between them.
        std::lock_guard<std::mutex> lock(m_tracked_handles_mutex);
        notification = m_next_notification++;
    }
    {
        std::lock_guard<std::mutex> lock(m_interface_mutex);
        // Maps the bus's number to the backend's listener id, which unsubscribe() needs and
        // callers do not see.
        m_interface_notifications[notification] = listener;
    }
    BUS_LOG(xlog_level_verbose, "HidBus::registerInterfaceNotification_worker exit, index = %llu",
            static_cast<unsigned long long>(notification));
    return notification;
}

// The entry is erased under the lock before the backend is told, so of two calls with the same
// number only one unsubscribes. The backend is called with the mutex already released.
void HidBus::unregisterInterfaceNotification_worker(std::uint64_t notification) {
    std::uint64_t listener = 0;
    {
        std::lock_guard<std::mutex> lock(m_interface_mutex);
        auto it = m_interface_notifications.find(notification);
        if (it == m_interface_notifications.end())
            return;
        listener = it->second;
        m_interface_notifications.erase(it);
    }
    if (m_backend)
        m_backend->unsubscribe(listener);
}

} // namespace devio
