/*
 * Brings up the device I/O library and maps its device objects to provider interfaces. Starting
 * configures the library, subscribes to its events and sends the first listing through
 * onDeviceArrival, the path that later arrivals take too. Connection and firmware events look the
 * interface up and emit one of its own signals, and the interface then updates itself. A removal
 * is only announced; the map entry goes when the interface is rejected or the enumerator is
 * destroyed. lock_ guards the map and is not held while a new interface is being constructed.
 */
#include "devio_enumerator.h"

#include <cerrno>
#include <filesystem>

#include <ombi/platform/file_io.h>

#include "devio/core/configuration.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/sync_call.h"
#include "log.h"
#include "ombi/crash_reporting/crash_reporting.h"
#include "ombi/util/app_config.h"
#include "ombi/util/path_utils.h"
#include "provider_config.h"
#include "qt_locks.h"

namespace ombi::devices {

namespace {
constexpr const char* breadcrumb_category = "device_provider";
using device_list = std::vector<std::shared_ptr<devio::IDevice>>;
} // namespace

// Keeps the facade's address and a reference to the clock, so both must outlive the enumerator;
// the destructor still calls the facade.
devio_enumerator::devio_enumerator(devio::CDevio& facade, ombi::platform::clock& clock)
    : facade_(&facade), clock_(clock), executor_(nullptr) {}

// The library is shut down first because its event callbacks look interfaces up in the map that is
// emptied next.
devio_enumerator::~devio_enumerator() {
    facade_->shutdown();
    write_locker locker(&lock_);
    interfaces_.clear();
}

void devio_enumerator::start() {
    initialize_devio();
}

// Leaves the map as it is: interfaces remain findable after a stop until they are rejected or the
// enumerator goes.
void devio_enumerator::stop() {
    if (!facade_->shutdown())
        PD_LOG_ERROR("devio_enumerator::stop the device library's shutdown failed\n");
}

// The data folder and the configuration are set before the listing job, so the first devices are
// opened with both in place.
void devio_enumerator::initialize_devio() {
    // The cache folder is walked to from the user's base data folder without following a link
    // (made 0700 when missing) and handed to the library open: a folder swapped for a link at
    // any name below the base, now or later, is not gone through.
    const std::filesystem::path folder = ombi::app_config::devio_cache_path();
    const auto [root, below] = ombi::util::path_utils::below_user_data_root(folder);
    // With nothing below the root there is no folder to open, and the library is given no data
    // directory here.
    if (!below.empty()) {
        ombi::platform::open_folder opened;
        // A non-zero result is an error number. It is logged and the start goes on without the
        // cache.
        if (const int err = ombi::platform::open_program_folder(root, below, true, opened))
            PD_LOG_ERROR("The device cache is not used: %s\n",
                         ombi::util::path_utils::walk_refusal(root, below, err).c_str());
        else
            (void)facade_->persistent_data_directory(
                devio::DataFolder(folder.string(), std::move(opened)));
    }
    for (devio::ConfigItem item :
         {devio::Usb, devio::Varrow, devio::Bluetooth, devio::Ble, devio::ResetPolicy2})
        (void)facade_->config_set(item, true);

    // get_sync below yields the list only once the continuation has returned it, so both
    // subscriptions stand before the first device is handled.
    auto job = facade_->internal_job_queue().async(
        [this]() {
            devio::future<device_list> listed = facade_->devices_async();
            // Runs the continuation where the listing ends, without a hop to another thread during
            // which an arrival could slip by.
            listed.set_executor(devio::immediate_executor());
            return listed.then(
                [this](devio::future<device_list> done) {
                    // Subscribed before the list is handed over: nothing that arrives after
                    // the listing is missed.
                    std::shared_ptr<devio::Producer<devio::IIDeviceManager::ArrivalRemoval>>
                        producer = *facade_;
                    // Two subscribers to the same events: arrival_reads_ is called at once, the
                    // enumerator through executor_ on its own thread. So arrival_reads_ comes
                    // first, before do_interface_arrival asks it with wait_for or forget.
                    arrival_reads_.subscribe(producer, devio::immediate_executor());
                    devio::Subscriber<devio::IIDeviceManager::ArrivalRemoval>::subscribe(producer,
                                                                                         executor_);
                    return done.get();
                },
                "");
        },
        "");
    const device_list devices = devio::get_sync(std::move(job));
    // A device that is in the listing and also reported by an arrival event is found in the map
    // the second time and gets no second interface.
    for (const auto& device : devices)
        onDeviceArrival(device);
}

// The key is the library's device object, compared by pointer and not by pid: two devices of the
// same model have two entries. The device must not be null, since its pid is logged on either
// outcome. The returned pointer keeps the interface alive after the lock is released.
std::shared_ptr<devio_interface>
devio_enumerator::find_interface(const std::shared_ptr<devio::IDevice>& device) {
    read_locker locker(&lock_);
    auto it = interfaces_.find(device);
    if (it != interfaces_.end()) {
        PD_LOG_INFO("devio_enumerator::find_interface. Found interface from existing interfaces "
                    "list with pid=%04x. Hence returning found interface.\n",
                    device->pid());
        return it->second;
    }
    PD_LOG_INFO("devio_enumerator::find_interface. Interface was not found from existing "
                "interfaces list with pid=%04x. Hence returning empty interface object.\n",
                device->pid());
    return nullptr;
}

// Returns the known interface, without a new arrival signal, or makes, stores and announces one.
std::shared_ptr<devio_interface>
devio_enumerator::do_interface_arrival(const std::shared_ptr<devio::IDevice>& device) {
    PD_LOG_INFO("devio_enumerator::do_interface_arrival pid=%04x\n", device->pid());
    if (auto found = find_interface(device)) {
        // No interface is made that would take the pending read through wait_for, so it is given
        // up here.
        arrival_reads_.forget(device);
        return found;
    }
    PD_LOG_INFO("devio_enumerator::do_interface_arrival Interface not found Hence creating new "
                "interface object pid=%04x\n",
                device->pid());
    // Subscribed before the interface takes its first look at the device: a link that comes
    // up or goes down while the look runs (a newly paired device's does) is then told to the
    // interface afterwards instead of to nobody. The events are delivered on this thread, so
    // they find the interface in the list.
    devio::Subscriber<devio::IIDevice::Connect>::subscribe(devio::IDevice::connect_producer(device),
                                                           executor_);
    auto made = std::make_shared<devio_interface>(device, clock_, arrival_reads_.wait_for(device));
    // Queued, because the slot takes lock_ and drops the map's reference to the interface; neither
    // should happen inside the interface's own emit.
    QObject::connect(made.get(), &device_interface::rejected, this,
                     &devio_enumerator::on_interface_rejected, Qt::QueuedConnection);
    // Locked only now: constructing the interface looks at the device, and lookups would have to
    // wait for that.
    write_locker locker(&lock_);
    interfaces_.emplace(device, made);
    posting(this);
    Q_EMIT interface_arrival(made);
    return made;
}

// Entry point for listed and newly arriving devices. A null device or one with pid 0 is dropped
// here, so the steps after it can rely on a usable pid.
void devio_enumerator::onDeviceArrival(std::shared_ptr<devio::IDevice> device) {
    if (!device) {
        PD_LOG_INFO("%s", "devio_enumerator::onDeviceArrival. Arriving device is null. Hence "
                          "ignoring this device arrival.\n");
        return;
    }
    const unsigned pid = device->pid();
    if (pid == 0) {
        PD_LOG_INFO("devio_enumerator::onDeviceArrival pid=%04x. Arriving device has pid 0. Hence "
                    "ignoring this arrival.\n",
                    pid);
        return;
    }
    PD_LOG_INFO("devio_enumerator::onDeviceArrival pid=%04x\n", pid);
    auto made = do_interface_arrival(device);
    if (!made)
        return;
    PD_LOG_INFO("devio_enumerator::onDeviceArrival pid=%04x if (dev_interface) == true \n", pid);
    // Known once the interface has looked at the device. While the connection type is still
    // invalid, no breadcrumb is left.
    const auto connection = made->state().data().connection_type();
    if (connection != pd::Device::Interface::INVALID_CONNECTION)
        ombi::crash_reporting::breadcrumb(
            0, breadcrumb_category, "%s device arrived (PID: 0x%04x)",
            pd::Device::Interface::Connection_Name(connection).c_str(), pid);
}

// Announces the removal but keeps the map entry, which on_interface_rejected erases. If the same
// device object arrives before that, its old interface is found again.
void devio_enumerator::onDeviceRemoval(std::shared_ptr<devio::IDevice> device) {
    if (!device)
        return;
    PD_LOG_INFO("onDeviceRemoval pid=%04x\n", device->pid());
    if (auto found = find_interface(device)) {
        posting(this);
        Q_EMIT interface_removal(found);
        ombi::crash_reporting::breadcrumb(0, breadcrumb_category, "Device removed (PID: 0x%04x)",
                                          device->pid());
    }
}

void devio_enumerator::onConnect(std::shared_ptr<devio::IDevice> device, bool settings_retained) {
    if (!device)
        return;
    PD_LOG_INFO("onConnect pid=%04x, settings_retained=%d\n", device->pid(),
                settings_retained ? 1 : 0);
    if (auto found = find_interface(device)) {
        posting(found.get());
        // Emitted ahead of device_connect: both are queued to the same interface and run in this
        // order, so the loss is recorded before any new look at the device.
        if (!settings_retained)
            Q_EMIT found->lost_configuration();
        Q_EMIT found->device_connect();
    }
}

void devio_enumerator::onDisconnect(std::shared_ptr<devio::IDevice> device) {
    if (!device)
        return;
    PD_LOG_INFO("onDisconnect pid=%04x\n", device->pid());
    if (auto found = find_interface(device)) {
        posting(found.get());
        Q_EMIT found->device_disconnect();
    }
}

void devio_enumerator::onFirmwareChanged(std::shared_ptr<devio::IDevice> device) {
    if (!device)
        return;
    PD_LOG_INFO("onFirmwareChanged pid=%04x\n", device->pid());
    // For an exempt pid a firmware change leaves the interface as it is: no restart, so its flags
    // are not refreshed.
    if (provider_config::instance().firmware_change_exempt(device->pid()))
        return;
    if (auto found = find_interface(device)) {
        posting(found.get());
        Q_EMIT found->restart();
    }
}

void devio_enumerator::onUnresponsive(std::shared_ptr<devio::IDevice> device) {
    if (!device)
        return;
    PD_LOG_INFO("onUnresponsive pid=%04x\n", device->pid());
    if (auto found = find_interface(device)) {
        posting(found.get());
        Q_EMIT found->device_disconnect();
    }
}

// Counterpart of onUnresponsive: the device counts as connected again. on_connect then takes a new
// look if the interface was marked disconnected or lacks features.
void devio_enumerator::onUnresponsiveTimeout(std::shared_ptr<devio::IDevice> device) {
    if (!device)
        return;
    PD_LOG_INFO("onUnresponsiveTimeout pid=%04x\n", device->pid());
    if (auto found = find_interface(device)) {
        posting(found.get());
        Q_EMIT found->device_connect();
    }
}

// An interface of another kind fails the cast and is ignored, as is one whose device is no longer
// in the map.
void devio_enumerator::on_interface_rejected(const device_interface::s_ptr& dev_interface) {
    delivered(sender(), this);
    auto as_devio = std::dynamic_pointer_cast<devio_interface>(dev_interface);
    if (!as_devio)
        return;
    std::shared_ptr<devio_interface> released;
    {
        write_locker locker(&lock_);
        auto it = interfaces_.find(as_devio->device());
        if (it != interfaces_.end()) {
            released = std::move(it->second);
            interfaces_.erase(it);
        }
    }
    // Released outside the lock: its destruction ends its own subscriptions.
    released.reset();
}

} // namespace ombi::devices
