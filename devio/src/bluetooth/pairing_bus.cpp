/*
 * Puts a pairing-aware layer over a lower hardware bus: a channel found below is wrapped in a
 * PairingDevice keyed by its path, joined to its Bluetooth pairing record if there is one, and
 * announced upwards while its radio is present. Channels come in through devices() or through plug
 * events taken on the queue executor, and pass through wrap_channel, which diverts the second
 * channel of a Low Energy device to be a monitor. The tracked, announced and loose-monitor tables
 * share one recursive mutex, so methods that hold it can call each other. After
 * persistent_data_directory has named a directory, write_data saves the paired devices there so
 * that a later start can restore them without a channel.
 */
#include "devio/bluetooth/pairing_bus.h"

#include <climits>
#include <exception>

#include "devio/bluetooth/paired_file.h"
#include "devio/core/device_manager_interface.h"
#include "devio/log/xlog.h"
#include "devio/runtime/last_error.h"
#include "devio/runtime/weak_executor.h"

#define PAIRING_BUS_LOG(level, ...)                                                                \
    xlog_print("PairingBus", level, __PRETTY_FUNCTION__, __VA_ARGS__)
#define BUS_TRACE(...) PAIRING_BUS_LOG(xlog_level_info, __VA_ARGS__)

namespace devio {

namespace {

// A missing manager reads as every switch off, which lets the constructor's initialiser list call
// this before the body has checked the pointer.
bool config_of(const std::shared_ptr<IDeviceManager>& manager, ConfigItem item) {
    return manager && manager->config_get(item);
}

// A null record counts as not Low Energy, so the result of find_pairing_record can be passed in
// unchecked.
bool is_le(const std::shared_ptr<IBluetoothDevice>& record) {
    return record && record->bus_type() == BusTypeBluetoothLe;
}

} // namespace

// The switches are read from the manager once, here, and the methods below use the stored copies,
// so a configuration change made later does not alter how channels are sorted. The manager itself
// is reached through m_manager.lock() afterwards, and may be gone by then.
PairingBus::PairingBus(const std::shared_ptr<IDeviceManager>& manager,
                       std::shared_ptr<IHardwareBus> lower_bus)
    : m_lower_bus(std::move(lower_bus)), m_manager(manager),
      m_bluetooth_active(config_of(manager, ConfigItem::Bluetooth)),
      m_ble_active(config_of(manager, ConfigItem::Ble)),
      m_ble_monitor(config_of(manager, ConfigItem::BleMonitor)),
      m_use_blevex(config_of(manager, ConfigItem::Blevex)) {
    BUS_TRACE("PairingBus constructor");
    if (manager)
        set_executor(manager->executor());
    BUS_TRACE("PairingBus m_bluetooth_active = %d", m_bluetooth_active ? 1 : 0);
    BUS_TRACE("PairingBus m_ble_active = %d", m_ble_active ? 1 : 0);
    BUS_TRACE("PairingBus m_ble_monitor = %d", m_ble_monitor ? 1 : 0);
    BUS_TRACE("PairingBus m_use_blevex = %d", m_use_blevex ? 1 : 0);
}

PairingBus::~PairingBus() {
    BUS_TRACE("PairingBus::~PairingBus");
}

// Ties queued work to this bus by a weak reference, so a subscription made with this executor does
// not keep the bus alive. shared_from_this needs a shared_ptr that already owns the bus, so this
// cannot be used from the constructor.
devio::executor PairingBus::queue_executor() {
    return weak_executor(executor(), std::weak_ptr<void>(shared_from_this()));
}

// Hands out a weak reference so that a device asking for its bus does not own it. Unlike
// shared_from_this, weak_from_this gives an empty pointer rather than throwing when no shared_ptr
// owns the bus.
std::weak_ptr<IHardwareBus> PairingBus::hardware_bus() {
    std::weak_ptr<PairingBus> self = weak_from_this();
    return self;
}

// The text is dropped when the manager has already gone.
void PairingBus::report_unreported_error(const std::string& text) {
    if (std::shared_ptr<IDeviceManager> manager = m_manager.lock())
        manager->report_unreported_error(text.c_str());
}

// Copies the table under the lock so that callers can loop over it while entries are added or
// erased, as onPlug and refresh do through the calls they make. The copied pointers keep the
// devices alive, but a caller that does not hold the mutex may be working on a list that is
// already out of date.
std::vector<std::pair<std::string, std::shared_ptr<PairingDevice>>> PairingBus::snapshot() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return {m_tracked_devices.begin(), m_tracked_devices.end()};
}

std::vector<std::shared_ptr<PairingDevice>> PairingBus::tracked_devices() {
    std::vector<std::shared_ptr<PairingDevice>> out;
    for (auto& entry : snapshot())
        out.push_back(entry.second);
    return out;
}

// The keys are Bluetooth addresses taken from the pairing record, not the channel paths that key
// the tracked table.
std::vector<std::string> PairingBus::loose_monitor_addresses() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<std::string> out;
    for (auto& entry : m_loose_monitors)
        out.push_back(entry.first);
    return out;
}

std::string PairingBus::data_cache_path() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_data_cache_path;
}

// Asks the Bluetooth busses in turn and takes the first record found. A null result has two
// readings: wrap_channel takes it as a device that is not Bluetooth, while refresh, which asks
// just for devices that had a record, takes it as unpaired.
std::shared_ptr<IBluetoothDevice> PairingBus::find_pairing_record(const std::string& path) {
    for (const std::shared_ptr<IBluetoothBus>& bus : m_lower_bus->bluetooth_busses()) {
        if (!bus)
            continue;
        if (std::shared_ptr<IBluetoothDevice> record = bus->device_paired_on_path(path))
            return record;
    }
    return nullptr;
}

void PairingBus::produce_plug(const std::shared_ptr<PairingDevice>& device) {
    {
        // A radio's arrival announces the devices on it again, and the Bluetooth bus's start
        // announces every radio present: without this a device listed a moment before would be
        // plugged twice.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // The mark is kept by path and lasts until produce_unplug erases it. If devices() has
        // announced a path and onRadioArrival then reaches the same device, insert reports false
        // and no second onPlug goes out.
        if (!m_announced.insert(device->path()).second) {
            BUS_TRACE("PairingBus::produce_plug already announced %s", device->path().c_str());
            return;
        }
    }
    // The lambda captures its own shared pointer, so the device outlives the caller's reference if
    // a subscriber is served later on its own executor. The block above has released its lock, but
    // callers such as onPlug still hold the same mutex around this call.
    std::shared_ptr<IHardwareDevice> d = device;
    Producer<IIHardwareBus::PlugUnplug>::produce(
        [d](IIHardwareBus::PlugUnplug* s) { s->onPlug(d); }, "PairingBus::PlugUnplug::onPlug");
}

// Erasing the announced mark is what lets a later produce_plug for the same path through. It is
// done before the event is produced, so a plug that follows at once is not swallowed.
void PairingBus::produce_unplug(const std::shared_ptr<PairingDevice>& device) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_announced.erase(device->path());
    }
    std::shared_ptr<IHardwareDevice> d = device;
    Producer<IIHardwareBus::PlugUnplug>::produce(
        [d](IIHardwareBus::PlugUnplug* s) { s->onUnplug(d); }, "PairingBus::PlugUnplug::onUnplug");
}

// Besides the calls in this class, PairingDevice::update_pairing comes here when a device learns
// its radio. That is how a device that was hidden when it was first tracked gets announced later.
void PairingBus::plug_if_visible(std::shared_ptr<PairingDevice> device) {
    if (device && device->visible())
        produce_plug(device);
}

// Runs on every devices() call as well as on subscription, so a secondary bus that has appeared
// since the last call is picked up. The argument serves just to label the log. A failure to
// subscribe to the lower bus passes to the caller, whereas failures of secondary busses are logged
// and the rest goes on.
void PairingBus::subscribe_below(const char* what) {
    const devio::executor queue = queue_executor();
    Subscriber<IIHardwareBus::PlugUnplug>::subscribe(m_lower_bus, queue);
    if (!wants_secondary_busses())
        return;
    std::vector<std::shared_ptr<IHardwareBus>> secondaries;
    try {
        secondaries = m_lower_bus->secondary_busses();
    } catch (const std::exception& e) {
        PAIRING_BUS_LOG(xlog_level_error, "PairingBus %s secondary_busses exception: %s", what,
                        e.what());
        return;
    }
    for (const std::shared_ptr<IHardwareBus>& secondary : secondaries) {
        // The try block sits inside the loop so that one secondary bus that throws does not cost
        // the others their subscription.
        try {
            Subscriber<IIHardwareBus::PlugUnplug>::subscribe(secondary, queue);
        } catch (const std::exception& e) {
            PAIRING_BUS_LOG(xlog_level_error, "PairingBus %s secondary_busses exception: %s", what,
                            e.what());
        }
    }
}

// Runs when somebody subscribes to this bus's plug events; the busses below are listened to from
// here or from devices(), not from the constructor, where shared_from_this could not yet work.
void PairingBus::on_subscribe(Subscriber<IIHardwareBus::PlugUnplug>*) {
    BUS_TRACE("PairingBus::on_subscribe enter");
    subscribe_below("on_subscribe");
    // The classic bus announces its radios from its start, on whichever thread asked first;
    // taking them through the queue keeps every change of the tables there.
    const devio::executor queue = queue_executor();
    for (const std::shared_ptr<IBluetoothBus>& bus : m_lower_bus->bluetooth_busses())
        if (bus)
            Subscriber<IIBluetoothBus::RadioArrivalRemovalExternal>::subscribe(
                IBluetoothBus::radio_producer(bus), queue);
    BUS_TRACE("PairingBus::on_subscribe exit");
}

// Returns true when the channel is the secondary one of a Low Energy device, which tells
// wrap_channel not to make a device of it. With m_use_blevex set, a BusTypeGatt channel gives
// false and becomes the device while a BusTypeUsbHid one gives true; with it clear the two swap. A
// classic record or no record gives false for either kind.
bool PairingBus::detect_and_attach_monitor(const std::shared_ptr<IBluetoothDevice>& record,
                                           const std::shared_ptr<IHardwareDevice>& channel) {
    const int pid = channel->product_id();
    const int channel_kind = channel->bus_type();
    BUS_TRACE("detect_and_attach_monitor enter, pid=%04x", pid);
    const bool le = is_le(record);
    // With Blevex the GATT channel carries the reports and the HID node only listens; without
    // it the other way round.
    const bool monitor =
        le && (m_use_blevex ? channel_kind != BusTypeGatt : channel_kind == BusTypeGatt);
    if (!monitor) {
        BUS_TRACE("detect_and_attach_monitor not monitor, pid=%04x, isble=%d hwdevbus=%d", pid,
                  le ? 1 : 0, channel_kind);
        BUS_TRACE("detect_and_attach_monitor exit, returning false");
        return false;
    }
    const std::string address = record->address_text();
    BUS_TRACE("detect_and_attach_monitor is monitor, pid=%04x, path=%s", pid, address.c_str());
    // The answer is still true with monitors disabled: the channel is then ignored, not shown as a
    // second device for the same hardware.
    if (!m_ble_monitor) {
        BUS_TRACE("detect_and_attach_monitor monitor disabled");
    } else {
        // The owner is searched by Bluetooth address because wrap_channel is reached just for
        // paths that are not in the tracked table, so the channel's path cannot lead to it. The
        // record's address is what the two channels have in common.
        std::shared_ptr<PairingDevice> owner;
        for (auto& entry : snapshot()) {
            const std::shared_ptr<IBluetoothDevice> other = entry.second->pairing_record();
            if (!other) {
                BUS_TRACE("detect_and_attach_monitor didn't match %s vs not_bluetooth",
                          address.c_str());
                continue;
            }
            const std::string other_address = other->address_text();
            if (other_address == address) {
                owner = entry.second;
                break;
            }
            BUS_TRACE("detect_and_attach_monitor didn't match %s vs %s", address.c_str(),
                      other_address.c_str());
        }
        if (owner) {
            owner->add_monitor(channel);
            BUS_TRACE("attaching monitor pid %04x = %s", pid, address.c_str());
        } else {
            BUS_TRACE("remembering monitor pid %04x = %s", pid, address.c_str());
            // The monitor came before its device, so it waits under the address until
            // attach_loose_monitor collects it. A second one for the same address replaces the
            // first.
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            m_loose_monitors[address] = channel;
        }
    }
    BUS_TRACE("detect_and_attach_monitor exit, returning true");
    return true;
}

// The other half of detect_and_attach_monitor, for the case where the monitor channel turned up
// first. devices and onPlug call it on a freshly wrapped device, before announcing it.
void PairingBus::attach_loose_monitor(const std::shared_ptr<PairingDevice>& device) {
    const std::shared_ptr<IBluetoothDevice> record = device->pairing_record();
    const bool le = is_le(record);
    // The placeholder text is for the log; the table is searched just in the Low Energy branch,
    // where address is a real one.
    const std::string address = le ? record->address_text() : std::string("not ble");
    BUS_TRACE("attach_loose_monitor enter, pid=%04x, path=%s", device->product_id(),
              address.c_str());
    if (!m_ble_monitor) {
        BUS_TRACE("attach_loose_monitor exit, monitors disabled");
        return;
    }
    if (!le) {
        BUS_TRACE("attach_loose_monitor device not BLE");
    } else {
        std::shared_ptr<IHardwareDevice> monitor;
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            auto found = m_loose_monitors.find(address);
            if (found != m_loose_monitors.end()) {
                monitor = found->second;
                // Taken out of the table as it is handed over, so a monitor is either waiting here
                // or attached to a device. The pointer copied above keeps the channel alive
                // between the two.
                m_loose_monitors.erase(found);
            } else {
                BUS_TRACE("attach_loose_monitor no matches");
                for (auto& entry : m_loose_monitors)
                    BUS_TRACE("attach_loose_monitor loose %04x = %s", entry.second->product_id(),
                              entry.first.c_str());
            }
        }
        if (monitor) {
            BUS_TRACE("attaching loose monitor pid %04x", monitor->product_id());
            device->add_monitor(monitor);
        }
    }
    BUS_TRACE("attach_loose_monitor exit");
}

// onUnplug calls this for tracked and untracked paths alike, since an untracked one may be a
// monitor. It clears the channel from both places a monitor can be: the waiting table and the
// devices themselves.
void PairingBus::destroy_monitor(const std::shared_ptr<IHardwareDevice>& channel) {
    if (!m_ble_monitor)
        return;
    if (!channel) {
        BUS_TRACE("PairingBus::destroy_monitor hwdev = nullptr");
        return;
    }
    const std::string path = channel->path();
    {
        // The GATT bus makes a new object for every event, so the channel that goes is
        // known by its path as well as by its identity.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // erase returns the iterator to the next entry, so the loop steps forward by itself just
        // when nothing was erased.
        for (auto it = m_loose_monitors.begin(); it != m_loose_monitors.end();) {
            if (it->second == channel || it->second->path() == path) {
                BUS_TRACE("forgetting monitor pid %04x", it->second->product_id());
                it = m_loose_monitors.erase(it);
            } else {
                ++it;
            }
        }
    }
    // take_monitor closes the channel if needed, unsubscribes it and hands it back; the pointer is
    // dropped here, because the channel has gone. detach_monitor makes the same call but keeps the
    // result.
    for (auto& entry : snapshot()) {
        if (entry.second->take_monitor(channel)) {
            BUS_TRACE("PairingBus::destroy_monitor destroyed monitor pid %04x path %s",
                      channel->product_id(), path.c_str());
            BUS_TRACE("PairingBus::destroy_monitor   it was attached to pid %04x path %s",
                      entry.second->product_id(), entry.first.c_str());
        }
    }
}

// Used when the device is being forgotten but its monitor channel is still there. Putting the
// monitor back among the loose ones lets attach_loose_monitor find it if the same address is
// wrapped again.
void PairingBus::detach_monitor(const std::shared_ptr<PairingDevice>& device) {
    const std::shared_ptr<IBluetoothDevice> record = device->pairing_record();
    if (!record)
        return;
    // Null means whichever monitor is attached, with no comparison of paths.
    if (std::shared_ptr<IHardwareDevice> monitor = device->take_monitor(nullptr)) {
        BUS_TRACE("detached monitor pid %04x and remembered it", device->product_id());
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_loose_monitors[record->address_text()] = monitor;
    }
}

// Drops the table entry and nothing else; the announced mark is cleared by produce_unplug and a
// monitor is saved by detach_monitor.
void PairingBus::forget(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_tracked_devices.erase(path);
}

// Returns null when the channel turned out to be a monitor, which callers must check before using
// the result. They must also have made sure that the path is not tracked yet, since the assignment
// below would replace the device already there.
std::shared_ptr<PairingDevice>
PairingBus::wrap_channel(const std::shared_ptr<IHardwareDevice>& channel, const std::string& path) {
    std::shared_ptr<IBluetoothDevice> record = find_pairing_record(path);
    if (detect_and_attach_monitor(record, channel))
        return nullptr;
    std::shared_ptr<IPairingDeviceOwner> self = shared_from_this();
    // The device keeps the bus as a weak pointer, so the tracked table and its devices do not own
    // each other in a circle. BluetoothRadioUnknown makes PairingDevice::init ask the record for
    // the radio if the link is up, and the channel's bus type tells the device which Low Energy
    // access method it uses.
    std::shared_ptr<PairingDevice> device = PairingDevice::make_pairing_device(
        self, channel, path, static_cast<unsigned>(channel->product_id()), channel->product_name(),
        std::move(record), BluetoothRadioUnknown, channel->bus_type());
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_tracked_devices[path] = device;
    return device;
}

// Brings the tracked table up to date with the busses below and returns the visible devices from
// it. It adds but does not remove: a tracked device whose channel is missing from the listing
// stays until an unplug, an unpairing or a refresh takes it out. The mutex is held throughout.
std::vector<std::shared_ptr<IHardwareDevice>> PairingBus::devices() {
    BUS_TRACE("PairingBus::devices enter");
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    subscribe_below("devices");

    // An empty answer is no failure of this bus, but the first bus's reason for it is left as
    // the last error for the manager to report.
    ErrorInfo saved;
    bool have_saved = false;
    auto collect = [&](const std::shared_ptr<IHardwareBus>& bus,
                       std::vector<std::shared_ptr<IHardwareDevice>>& into) {
        // Cleared before each bus is asked, so that an error left by an earlier call is not taken
        // for this bus's reason.
        set_last_error(ErrorCode::Success);
        std::vector<std::shared_ptr<IHardwareDevice>> listed = bus->devices();
        // The first reason wins. If the lower bus lists nothing with error A and a secondary lists
        // nothing with error B, A is kept; a bus that lists nothing with Success leaves the place
        // free for the next.
        if (listed.empty() && !have_saved) {
            ErrorInfo last = get_last_error();
            if (last.code() != ErrorCode::Success) {
                saved = last;
                have_saved = true;
            }
        }
        into.insert(into.end(), listed.begin(), listed.end());
    };
    std::vector<std::shared_ptr<IHardwareDevice>> channels;
    // Not guarded, unlike the secondary busses below: an exception from the lower bus ends the
    // whole call.
    collect(m_lower_bus, channels);
    if (wants_secondary_busses()) {
        std::vector<std::shared_ptr<IHardwareBus>> secondaries;
        try {
            secondaries = m_lower_bus->secondary_busses();
        } catch (const std::exception& e) {
            PAIRING_BUS_LOG(xlog_level_error, "PairingBus devices secondary_busses exception: %s",
                            e.what());
        }
        for (const std::shared_ptr<IHardwareBus>& secondary : secondaries) {
            if (!secondary)
                continue;
            try {
                collect(secondary, channels);
            } catch (const std::exception& e) {
                PAIRING_BUS_LOG(xlog_level_error,
                                "PairingBus devices secondary_busses exception: %s", e.what());
            }
        }
    }

    bool changed = false;
    for (const std::shared_ptr<IHardwareDevice>& channel : channels) {
        if (!channel)
            continue;
        const std::string path = channel->path();
        // A path already tracked keeps its PairingDevice, so callers go on holding the same object
        // between calls. It also settles a path listed by two busses in favour of the first.
        if (m_tracked_devices.count(path) != 0)
            continue;
        std::shared_ptr<PairingDevice> device = wrap_channel(channel, path);
        if (!device)
            continue;
        changed = true;
        // The monitor goes on before the device is announced, so a subscriber handling onPlug
        // meets a device that already has it.
        attach_loose_monitor(device);
        plug_if_visible(device);
    }

    // Built from the table, not from the listed channels, so a visible device restored from the
    // cache is returned even though it has no channel yet, and a hidden one is left out.
    std::vector<std::shared_ptr<IHardwareDevice>> result;
    for (auto& entry : snapshot())
        if (entry.second->visible())
            result.push_back(entry.second);
    if (changed)
        write_data();
    BUS_TRACE("PairingBus::devices exit (success, returning %d devices)",
              static_cast<int>(result.size()));
    // Set last because every bus asked after the failing one has reset the last error. It is
    // restored even when other devices are being returned.
    if (have_saved)
        saved.set_last_error();
    else
        set_last_error(ErrorCode::Success);
    return result;
}

void PairingBus::onPlug(std::shared_ptr<IHardwareDevice> channel) {
    if (!channel)
        return;
    BUS_TRACE("PairingBus::onPlug enter (pid = 0x%x)", channel->product_id());
    // A channel that cannot be opened is dropped before anything is tracked. The open is done
    // before the mutex is taken, so it does not hold up other users of the tables.
    if (!channel->open()) {
        BUS_TRACE("PairingBus::onPlug exit, ignoring device it could not open");
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const std::string path = channel->path();
    if (m_tracked_devices.count(path) == 0) {
        std::shared_ptr<PairingDevice> device = wrap_channel(channel, path);
        if (!device)
            return; // a monitor
        BUS_TRACE("PairingBus::onPlug tracking %s", path.c_str());
        attach_loose_monitor(device);
        for (auto& entry : snapshot())
            BUS_TRACE("PairingBus::onPlug device list %s", entry.first.c_str());
        plug_if_visible(device);
    }
    // Looked up afresh because the entry may be old or may have been added just above. For one
    // just added data_connect changes nothing, as the device was built with this channel; for a
    // known paired device without a channel it attaches this one and, if the link is up, reports
    // onConnect.
    auto found = m_tracked_devices.find(path);
    if (found != m_tracked_devices.end()) {
        // A Bluetooth device listed without its channel gets it now; one that has it keeps it.
        std::shared_ptr<PairingDevice> device = found->second;
        if (device->pairing_record())
            device->data_connect(channel);
    }
    write_data();
    BUS_TRACE("PairingBus::onPlug exit");
}

// What happens depends on why the channel went. A device without a pairing record is simply gone;
// one still paired to a present radio is kept and just loses its channel; one whose radio is
// absent is kept but unplugged; one with no radio left is forgotten.
void PairingBus::onUnplug(std::shared_ptr<IHardwareDevice> channel) {
    if (!channel)
        return;
    const std::string path = channel->path();
    BUS_TRACE("PairingBus::onUnplug enter, pid = 0x%x, path=%s", channel->product_id(),
              path.c_str());
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto found = m_tracked_devices.find(path);
    if (found != m_tracked_devices.end()) {
        std::shared_ptr<PairingDevice> device = found->second;
        // A device restored from the cache may hold no channel; there is then nothing to compare
        // and the unplug is handled.
        std::shared_ptr<IHardwareDevice> held = device->data_connection();
        if (held && !same_appearance(*held, *channel)) {
            // Handled late, once the device is back on its path: the newcomer stays.
            BUS_TRACE("PairingBus::onUnplug ignoring the unplug of an earlier appearance of %s",
                      path.c_str());
            return;
        }
        if (!device->pairing_record()) {
            BUS_TRACE("PairingBus::onUnplug producing unPlug event");
            produce_unplug(device);
            forget(path);
        } else if (device->visible()) {
            BUS_TRACE("PairingBus::onUnplug still paired, so disconnecting instead");
            // The entry stays, so subscribers see a disconnect instead of an unplug, and the next
            // onPlug for this path gives the same device its channel back.
            device->data_disconnect();
        } else if (!device->radio().empty()) {
            BUS_TRACE("device is hidden");
            // visible() was false although a radio is set, so the radio itself is absent. The
            // entry is kept so that onRadioArrival can announce the device when the radio returns.
            device->data_disconnect();
            BUS_TRACE("PairingBus::onUnplug producing unPlug event");
            produce_unplug(device);
        } else {
            BUS_TRACE("device is unpaired");
            // With the radio text empty no pairing is left. The monitor is rescued first, because
            // the device may be destroyed once the table and this method let go of it.
            detach_monitor(device);
            forget(path);
            BUS_TRACE("PairingBus::onUnplug producing unPlug event");
            produce_unplug(device);
        }
    } else {
        BUS_TRACE("PairingBus::onUnplug device not found: %s", path.c_str());
        for (auto& entry : snapshot())
            BUS_TRACE("PairingBus::onUnplug device list %s", entry.first.c_str());
    }
    // Reached also when the path was not tracked, which is the normal case for a monitor: monitors
    // have no entry in the tracked table.
    destroy_monitor(channel);
    write_data();
    BUS_TRACE("PairingBus::onUnplug exit (pid = 0x%x)", channel->product_id());
}

void PairingBus::onPowerChange(bool standBy) {
    BUS_TRACE("PairingBus::onPowerChange(standBy=%d)", standBy ? 1 : 0);
    Producer<IIHardwareBus::PlugUnplug>::produce(
        [standBy](IIHardwareBus::PlugUnplug* s) { s->onPowerChange(standBy); },
        "PairingBus::PlugUnplug::onPowerChange");
}

// A returning radio makes the devices paired to it visible again, so they are announced;
// produce_plug drops those already announced. Devices without a pairing record do not depend on a
// radio and are passed over.
void PairingBus::onRadioArrival(std::string radio) {
    BUS_TRACE("PairingBus::onRadioArrival radio %s", radio.c_str());
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<std::pair<std::string, std::shared_ptr<PairingDevice>>> lost;
    for (auto& entry : snapshot()) {
        const std::shared_ptr<PairingDevice>& device = entry.second;
        if (!device->pairing_record()) {
            BUS_TRACE("onRadioArrival device has no btdev: %s", device->product_name().c_str());
        } else if (device->pairing_lost()) {
            BUS_TRACE("PairingBus::onRadioArrival device lost pairing, so removing it");
            lost.push_back(entry);
        } else if (device->radio() == radio) {
            produce_plug(device);
        }
    }
    for (auto& entry : lost) {
        detach_monitor(entry.second);
        forget(entry.first);
        write_data();
    }
}

// Devices of the removed radio are unplugged but stay tracked with their radio, which is what
// onRadioArrival later matches. The event arrives through the queue, so visible() is asked again:
// if the radio is present once more by then, nothing is unplugged.
void PairingBus::onRadioRemoval(std::string radio) {
    BUS_TRACE("PairingBus::onRadioRemoval radio %s", radio.c_str());
    for (auto& entry : snapshot()) {
        const std::shared_ptr<PairingDevice>& device = entry.second;
        if (!device->pairing_record()) {
            BUS_TRACE("onRadioRemoval device has no btdev: %s", device->product_name().c_str());
            continue;
        }
        BUS_TRACE("onRadioRemoval removing pairings from device: %s",
                  device->product_name().c_str());
        if (device->radio() == radio && !device->visible())
            produce_unplug(device);
    }
}

// Called by PairingDevice::onBtUnpair after it has cleared its radio, if the radio named was its
// own. A device that is still visible therefore lost a pairing it was not using, and is left
// alone.
void PairingBus::process_unpair(std::shared_ptr<PairingDevice> device) {
    BUS_TRACE("PairingBus::process_unpair enter");
    if (!device || !device->pairing_record()) {
        PAIRING_BUS_LOG(xlog_level_error, "PairingBus::process_unpair exit, device is not a bt "
                                          "device");
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!device->visible()) {
        BUS_TRACE("PairingBus::process_unpair no longer visible");
        produce_unplug(device);
        // The same split as in onUnplug: a radio still set means hidden and kept, an empty one
        // means unpaired and removed.
        if (!device->radio().empty()) {
            BUS_TRACE("PairingBus::process_unpair is being hidden");
        } else {
            BUS_TRACE("PairingBus::process_unpair lost all pairings");
            detach_monitor(device);
            // Only this device's entry: the path may since have been taken by another.
            auto found = m_tracked_devices.find(device->path());
            if (found != m_tracked_devices.end() && found->second == device)
                m_tracked_devices.erase(found);
        }
    }
    write_data();
    BUS_TRACE("PairingBus::process_unpair exit");
}

// Compares the tracked paired devices with what the Bluetooth busses report now and removes those
// without a record any more, for unpairings that came with no event. Devices that had no record
// from the start are skipped, since for them a missing record means nothing.
void PairingBus::refresh() {
    BUS_TRACE("PairingBus::refresh enter");
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<std::pair<std::string, std::shared_ptr<PairingDevice>>> gone;
    for (auto& entry : snapshot()) {
        if (!entry.second->pairing_record())
            continue;
        if (!find_pairing_record(entry.first)) {
            BUS_TRACE("PairingBus::refresh - device was unpaired: %s", entry.first.c_str());
            produce_unplug(entry.second);
            gone.push_back(entry);
        }
    }
    for (auto& entry : gone) {
        detach_monitor(entry.second);
        forget(entry.first);
    }
    if (!gone.empty())
        write_data();
    BUS_TRACE("PairingBus::refresh exit");
}

// Writes the full list anew from the tracked table, so a device is removed from the file simply by
// no longer being tracked. The mutex is recursive, which lets callers that hold it save in the
// middle of their work.
void PairingBus::write_data() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BUS_TRACE("writing data cache to file %s", m_data_cache_path.c_str());
    // Empty until persistent_data_directory has been given a directory, and again after it is
    // given an empty one; until then changes are kept in memory alone.
    if (m_data_cache_path.empty()) {
        BUS_TRACE("data cache path is empty");
        return;
    }
    std::vector<bluetooth::PairedDevice> remembered;
    for (auto& entry : m_tracked_devices) {
        const std::shared_ptr<PairingDevice>& device = entry.second;
        if (!device->pairing_record())
            continue;
        bluetooth::PairedDevice d;
        d.path = entry.first;
        d.pid = static_cast<unsigned>(device->product_id());
        d.name = device->product_name();
        d.radio = device->radio();
        // An empty radio means that no pairing is left, so there is nothing worth restoring.
        if (d.radio.empty())
            continue;
        // device_index is 2 for a Low Energy device on the GATT channel and 1 for the other kind.
        // persistent_data_directory reads the choice back through isBlevex() to decide whether the
        // entry fits the current setting.
        if (device->bus_type() != BusTypeBluetoothLe)
            d.interface = bluetooth::pairedInterfaceClassic;
        else if (device->device_index() == 2)
            d.interface = bluetooth::pairedInterfaceBlevex;
        else
            d.interface = bluetooth::pairedInterfaceBlevexil;
        BUS_TRACE("xml write zpath=%s", d.path.c_str());
        BUS_TRACE("xml write  zpid=%lX", d.pid);
        BUS_TRACE("xml write   zname=%s", d.name.c_str());
        BUS_TRACE("xml write    zradio=%s", d.radio.c_str());
        BUS_TRACE("xml write     zinterface=%s", d.interface.c_str());
        remembered.push_back(std::move(d));
    }
    // A failed write is logged there; the next change writes the file again.
    (void)bluetooth::PairedFile(m_data_directory).save(remembered);
}

// Switches the cache to a directory and restores the devices remembered there. An entry is a hint:
// it is taken up just when a Bluetooth bus still has a record for the path and the pairing still
// holds. An empty directory turns saving off and leaves the tracked devices as they are.
void PairingBus::persistent_data_directory(DataFolder dir) {
    BUS_TRACE("PairingBus::persistent_data_directory enter dir=%s", dir.path().c_str());
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (dir.empty()) {
        BUS_TRACE("data cache dir is empty");
        m_data_directory = DataFolder();
        m_data_cache_path.clear();
        return;
    }
    const bluetooth::PairedFile file(dir);
    m_data_directory = dir;
    m_data_cache_path = file.path();
    const bluetooth::PairedFileContent content = file.load();
    for (const bluetooth::PairedDevice& d : content.devices) {
        BUS_TRACE("xml read zpath=%s", d.path.c_str());
        BUS_TRACE("xml read  zpid=%lX", d.pid);
        BUS_TRACE("xml read   zname=%s", d.name.c_str());
        BUS_TRACE("xml read    zradio=%s", d.radio.c_str());
        BUS_TRACE("xml read     zinterface=%s", d.interface.c_str());
        auto tracked = m_tracked_devices.find(d.path);
        if (tracked != m_tracked_devices.end()) {
            BUS_TRACE("Already a device present that matches %s", d.path.c_str());
            // The live device wins over the remembered one; the file can do no more than supply a
            // missing name.
            tracked->second->set_name_if_empty(d.name);
            continue;
        }
        // The pid is read as an unsigned long, which may be wider than the unsigned it is cast to.
        // With a 64-bit long, 0x100000001 would turn into product id 1 without this check.
        if (d.pid > UINT_MAX) {
            PAIRING_BUS_LOG(xlog_level_warning,
                            "paired.xml: pid %lX of %s is no product id, element skipped", d.pid,
                            d.path.c_str());
            continue;
        }
        std::shared_ptr<IBluetoothDevice> record = find_pairing_record(d.path);
        if (!record)
            continue;
        // Remembered under the other Low Energy access method: that channel is not ours now.
        if (record->bus_type() == BusTypeBluetoothLe && m_use_blevex != d.isBlevex())
            continue;
        std::shared_ptr<IPairingDeviceOwner> self = shared_from_this();
        // Made without a channel; onPlug supplies one through data_connect. The bus type passed
        // matters for Low Energy, where it sets the access method; for a classic device the
        // constructor replaces it with the record's own.
        std::shared_ptr<PairingDevice> device = PairingDevice::make_pairing_device(
            self, nullptr, d.path, static_cast<unsigned>(d.pid), d.name, std::move(record), d.radio,
            d.isBlevex() ? BusTypeGatt : BusTypeUsbHid);
        if (device->pairing_lost()) {
            BUS_TRACE("PairingBus::persistent_data_directory device is unpaired: %s",
                      d.path.c_str());
            continue;
        }
        BUS_TRACE("PairingBus::persistent_data_directory device is paired: %s", d.path.c_str());
        BUS_TRACE("PairingBus::persistent_data_directory device is paired to: %s", d.radio.c_str());
        // Tracked before it is announced, so a subscriber that calls devices() from its onPlug
        // finds the path taken and the same device in the result.
        m_tracked_devices[d.path] = device;
        plug_if_visible(device);
    }
    // Saving at once drops the entries skipped above from the file, including those remembered
    // under the other access method.
    write_data();
    BUS_TRACE("PairingBus::persistent_data_directory exit");
}

} // namespace devio
