/*
 * Keeps the list of Bluetooth devices reported by the platform backend and tells subscribers when
 * one is plugged or unplugged. devices() starts the work and waits for the first listing; radio
 * lookup, backend events and config changes run as jobs on m_jobs. Devices reach m_devices by two
 * paths: device records go through updateDevice(), while advertisements go through
 * onAdvertisement(), which first remembers the sender in m_advertised. The two maps, the
 * enumeration flags and the listener id have a mutex each. stop() detaches from the backend and
 * drops the devices, and the destructor calls it.
 */
#include "devio/bluetooth/le_bus.h"

#include <algorithm>
#include <cctype>

#include "devio/log/xlog.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/weak_executor.h"

namespace devio {

namespace bt = ombi::platform::bt;

namespace {

constexpr const char* k_tag = xlog_default_tag;
// Six two-digit groups and five separators: 6 * 2 + 5 = 17.
constexpr std::size_t addressTextLength = 17;

// Gives onEvent() the name to log when handling an event throws. The three radio events share the
// default.
const char* eventHandlerName(bt::event::kind what) {
    switch (what) {
    case bt::event::kind::device_added: return "BluetoothLeBus::on_device_added";
    case bt::event::kind::device_changed: return "BluetoothLeBus::on_device_updated";
    case bt::event::kind::device_removed: return "BluetoothLeBus::on_device_removed";
    case bt::event::kind::advertisement: return "BluetoothLeBus::on_advertisement_received";
    default: return "BluetoothLeBus::on_radio_state_changed";
    }
}

// The key of a device: its address; for a record that has none, the last characters of its
// path, as the address is written there.
std::optional<std::string> keyOf(const bt::device_info& info) {
    // Address 0 means the record has none, here as in removeDevice() and onAdvertisement().
    if (info.addr != 0)
        return leAddressText(info.addr);
    // substr() below would start from a wrapped-around offset if the path were shorter than an
    // address.
    if (info.path.size() < addressTextLength) {
        xlog_print(k_tag, xlog_level_warning, "devio::BluetoothLeBus::keyOf",
                   "device record without address and with a path of %zu characters refused",
                   info.path.size());
        return std::nullopt;
    }
    // A path ending in dev_AA_BB_CC_DD_EE_FF gives the key aa:bb:cc:dd:ee:ff.
    std::string key = info.path.substr(info.path.size() - addressTextLength);
    for (char& c : key)
        c = c == '_' ? ':' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

} // namespace

// The bus has to be owned by a shared_ptr, because its jobs and callbacks hold it through
// weak_from_this().
std::shared_ptr<BluetoothLeBus> BluetoothLeBus::create(Context context) {
    return std::shared_ptr<BluetoothLeBus>(new BluetoothLeBus(std::move(context)));
}

// The clock is dereferenced here, so context.clock must not be null.
BluetoothLeBus::BluetoothLeBus(Context context)
    : m_backend(std::move(context.backend)), m_manager(std::move(context.manager)),
      m_ble(context.ble), m_ids(LeGattIds::forNode(context.uuidNode)), m_clock(*context.clock),
      m_enumeration_timeout(context.enumerationTimeout), m_scan_delay(context.scanDelay),
      m_advertised_cap(context.advertisedCap) {
    set_executor(context.jobs);
    // Without LE support the LE half of the first listing counts as done from the start.
    m_le_enumerated = !m_ble;
}

BluetoothLeBus::~BluetoothLeBus() {
    stop();
}

// Config changes are followed from the first subscriber on rather than from the constructor, where
// weak_from_this() is still empty. If the manager is already gone, a null producer is passed.
void BluetoothLeBus::on_subscribe(Subscriber<IIHardwareBus::PlugUnplug>*) {
    std::shared_ptr<IDeviceManager> manager = m_manager.lock();
    Subscriber<IIDeviceManager::ConfigChanged>::subscribe(
        manager ? IDeviceManager::config_changed_producer(manager) : nullptr,
        weak_executor(m_jobs, weak_from_this()));
}

// Each call posts startAfterRadio() again; the flags checked there keep the radio lookup and the
// device listing from being repeated. Nothing clears the enumeration flags once they are set, so
// later calls do not wait.
std::vector<std::shared_ptr<IHardwareDevice>> BluetoothLeBus::devices() {
    std::weak_ptr<BluetoothLeBus> weak = weak_from_this();
    m_jobs
        .async(
            [weak] {
                if (auto self = weak.lock())
                    self->startAfterRadio();
            },
            "BluetoothLeBus start_after_radio")
        .ignore();
    {
        // This scope releases the enumeration mutex before the devices mutex is taken, so the two
        // are not held together.
        std::unique_lock<std::mutex> lock(m_enumeration_mutex);
        if (!m_clock.wait_for(lock, m_enumeration_cv, m_enumeration_timeout,
                              [this] { return m_le_enumerated && m_classic_enumerated; }))
            xlog_print(k_tag, xlog_level_warning, "devio::BluetoothLeBus::devices",
                       "BluetoothLeBus::devices: no first listing after %lld ms, answering with "
                       "the devices known",
                       static_cast<long long>(m_enumeration_timeout.count()));
    }
    std::vector<std::shared_ptr<IHardwareDevice>> list;
    std::lock_guard<std::mutex> lock(m_devices_mutex);
    for (const auto& entry : m_devices)
        list.push_back(entry.second);
    return list;
}

// Sets both flags under the mutex that the wait in devices() uses, so a waiter cannot miss the
// change between its check and its sleep. It also runs when there is no usable radio or starting
// failed, so it means that waiting is pointless, not that devices were found.
void BluetoothLeBus::markEnumerated() {
    {
        std::lock_guard<std::mutex> lock(m_enumeration_mutex);
        m_le_enumerated = true;
        m_classic_enumerated = true;
    }
    m_enumeration_cv.notify_all();
}

void BluetoothLeBus::startAfterRadio() {
    try {
        if (!m_radio_looked_up)
            findRadio();
        // With no radio, or one that is off, there is nothing to list yet. A later radio event
        // starts the watchers through onRadioState().
        if (!m_radio.empty() && m_radio_powered) {
            startDeviceWatchers();
            if (scanningWanted())
                startScanning();
        } else {
            markEnumerated();
        }
    } catch (const std::exception& e) {
        // Whoever waits in devices() is told at once instead of at the time limit.
        xlog_print(k_tag, xlog_level_warning, "devio::BluetoothLeBus::startAfterRadio",
                   "BluetoothLeBus: starting failed: %s", e.what());
        markEnumerated();
    }
}

// Subscribes to backend events once and picks the first radio listed. Throws if the backend is
// missing or not available, which leaves m_radio_looked_up false, so the next caller tries again.
void BluetoothLeBus::findRadio() {
    if (!m_backend || !m_backend->available())
        throw DevioExceptionFailure("backend not available", 0);
    {
        std::lock_guard<std::mutex> lock(m_listener_mutex);
        // A retry after radios() has thrown finds the listener in place and does not subscribe
        // twice. Subscribing before the listing also means that a radio added in between is still
        // reported as an event.
        if (m_listener == 0) {
            std::weak_ptr<BluetoothLeBus> weak = weak_from_this();
            // Events come on the backend's thread; the work (opening devices, which waits for
            // the backend) goes to the bus's own queue.
            m_listener = m_backend->subscribe([weak](const bt::event& e) {
                auto self = weak.lock();
                if (!self)
                    return;
                self->m_jobs
                    .async(
                        [weak, e] {
                            if (auto bus = weak.lock())
                                bus->onEvent(e);
                        },
                        "BluetoothLeBus event")
                    .ignore();
            });
        }
    }
    const std::vector<bt::radio_info> radios = m_backend->radios();
    // Set even when the list is empty: from then on a radio is learned from the radio_added event,
    // not from another lookup.
    m_radio_looked_up = true;
    if (radios.empty()) {
        xlog_print(k_tag, xlog_level_info, "devio::BluetoothLeBus::findRadio",
                   "BluetoothLeBus: no Bluetooth radio");
        return;
    }
    m_radio = radios.front().path;
    m_radio_powered = radios.front().powered;
}

// Lists the devices the backend knows already; later changes come through onEvent(), which ignores
// device records until m_watchers_running is set. onRadioState() clears the flag when the radio
// goes off, so powering on lists them afresh.
void BluetoothLeBus::startDeviceWatchers() {
    if (m_watchers_running)
        return;
    m_watchers_running = true;
    for (const bt::device_info& d : m_backend->devices()) {
        if (d.radio_path != m_radio)
            continue;
        // Caught for each device, so one that fails does not keep the rest out of the list.
        try {
            updateDevice(d);
        } catch (const std::exception& e) {
            xlog_print(k_tag, xlog_level_info, "devio::BluetoothLeBus::startDeviceWatchers",
                       "BluetoothLeBus::on_device_added failed: %s", e.what());
        }
    }
    markEnumerated();
}

// Scanning needs the manager alive, the item readable and its value true; if one of these is
// missing the answer is no.
bool BluetoothLeBus::scanningWanted() {
    std::shared_ptr<IDeviceManager> manager = m_manager.lock();
    bool value = false;
    return manager && manager->config_get(ConfigItem4, value) && value;
}

void BluetoothLeBus::startScanning() {
    if (m_radio.empty())
        return;
    m_scanning = true;
    // The callback gets its own copy of the path, as it may run after m_radio has changed or the
    // bus is gone.
    const std::string radio = m_radio;
    m_backend->start_scan(
        radio, {m_ids.vexilService1, m_ids.vexilService2}, [radio](const bt::result& r) {
            if (!r.ok())
                xlog_print(k_tag, xlog_level_warning, "devio::BluetoothLeBus::startScanning",
                           "BluetoothLeBus: scanning on %s not started: %s", radio.c_str(),
                           r.text.c_str());
        });
}

// Forgets the advertising devices as well, which makes room under m_advertised_cap again. Those
// already plugged live on, since m_devices shares ownership of them.
void BluetoothLeBus::stopScanning() {
    if (!m_radio.empty() && m_scanning)
        m_backend->stop_scan(m_radio, nullptr);
    m_scanning = false;
    std::lock_guard<std::mutex> lock(m_advertised_mutex);
    m_advertised.clear();
}

// Switches scanning on or off when ConfigItem4 changes. The change may come before the first
// devices() call, so the radio is looked up here if needed.
void BluetoothLeBus::onConfigChanged(ConfigItem item, bool value) {
    if (item != ConfigItem4)
        return;
    try {
        if (!m_radio_looked_up)
            findRadio();
    } catch (const std::exception& e) {
        xlog_print(k_tag, xlog_level_warning, "devio::BluetoothLeBus::onConfigChanged",
                   "BluetoothLeBus: no radio for scanning: %s", e.what());
        return;
    }
    // With the radio off the value is read again when it comes on.
    if (m_radio.empty() || !m_radio_powered)
        return;
    if (value)
        startScanning();
    else
        stopScanning();
}

// Runs as a job on the bus's queue. Exceptions end here and are logged, so one bad event does not
// stop those after it.
void BluetoothLeBus::onEvent(const bt::event& e) {
    try {
        switch (e.what) {
        case bt::event::kind::radio_added:
            // Only one radio is used at a time: another one added while m_radio is set is ignored.
            if (m_radio.empty()) {
                m_radio = e.radio.path;
                m_radio_looked_up = true;
                onRadioState(e.radio.powered);
            }
            break;
        case bt::event::kind::radio_changed:
            // A change that leaves the power state as it was is skipped, or the devices would be
            // gone through and the scan delay waited out for nothing.
            if (e.radio.path == m_radio && e.radio.powered != m_radio_powered)
                onRadioState(e.radio.powered);
            break;
        case bt::event::kind::radio_removed:
            if (e.radio.path == m_radio) {
                // The state goes to off before the path is cleared, so the watchers are stopped.
                // The empty path then lets the next radio_added take over.
                onRadioState(false);
                m_radio.clear();
            }
            break;
        case bt::event::kind::device_added:
        case bt::event::kind::device_changed:
            if (m_watchers_running && e.device.radio_path == m_radio)
                updateDevice(e.device);
            break;
        case bt::event::kind::device_removed: removeDevice(e.device); break;
        case bt::event::kind::advertisement:
            if (m_scanning)
                onAdvertisement(e.adv);
            break;
        }
    } catch (const std::exception& ex) {
        const char* name = eventHandlerName(e.what);
        xlog_print(k_tag, xlog_level_info, name, "%s failed: %s", name, ex.what());
    }
}

void BluetoothLeBus::onRadioState(bool powered) {
    m_radio_powered = powered;
    if (!powered) {
        // Known devices stay: a paired device is still the user's while the radio is off.
        m_watchers_running = false;
        return;
    }
    startDeviceWatchers();
    if (scanningWanted()) {
        // This wait holds up the job it runs in, so events queued behind it may be handled later
        // by m_scan_delay.
        m_clock.sleep_for(m_scan_delay);
        startScanning();
    }
}

// Builds a device that is not yet in either map. It gets the bus as a weak pointer, so the devices
// the bus owns do not keep the bus alive in turn.
std::shared_ptr<BluetoothLeDevice> BluetoothLeBus::makeDevice(const std::string& key,
                                                              bt::address addr,
                                                              const std::string& name, bool isLe) {
    BluetoothLeDevice::Context c;
    c.backend = m_backend;
    c.bus = weak_from_this();
    c.jobs = executor();
    c.ids = m_ids;
    return std::make_shared<BluetoothLeDevice>(std::move(c), key, addr, name, isLe);
}

// Stores the device under its key, replacing an earlier one. onPlug is produced while the lock is
// held, so plug and unplug notices are issued in the order in which the map changed.
void BluetoothLeBus::plug(const std::string& key,
                          const std::shared_ptr<BluetoothLeDevice>& device) {
    std::lock_guard<std::mutex> lock(m_devices_mutex);
    m_devices[key] = device;
    std::shared_ptr<IHardwareDevice> plugged = device;
    produce([plugged](PlugUnplug* s) { s->onPlug(plugged); }, "BluetoothLeBus::PlugUnplug::onPlug");
}

void BluetoothLeBus::unplug(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_devices_mutex);
    auto found = m_devices.find(key);
    if (found == m_devices.end())
        return;
    // Kept in its own pointer, because erasing the entry would otherwise drop the map's reference
    // before onUnplug can hand the device on.
    std::shared_ptr<IHardwareDevice> gone = found->second;
    m_devices.erase(found);
    produce([gone](PlugUnplug* s) { s->onUnplug(gone); }, "BluetoothLeBus::PlugUnplug::onUnplug");
}

// Brings one device in line with its backend record: creates and plugs it if its key is new,
// copies name, link and pairing state, and unplugs it once it is neither connected nor paired. A
// paired device thus stays listed while disconnected.
void BluetoothLeBus::updateDevice(const bt::device_info& info) {
    const bool isLe = info.link == bt::transport::le;
    if (isLe && !m_ble)
        return;
    const auto key = keyOf(info);
    if (!key)
        return;
    std::shared_ptr<BluetoothLeDevice> device;
    {
        // The lock covers just the lookup: opening the device below can wait for the backend, and
        // plug() and unplug() take the same mutex themselves.
        std::lock_guard<std::mutex> lock(m_devices_mutex);
        auto found = m_devices.find(*key);
        if (found != m_devices.end())
            device = found->second;
    }
    if (!device) {
        device = makeDevice(*key, info.addr, info.name, isLe);
        // Only a device that can tell who it is now is the maker's: the bus connects none.
        (void)device->openWithoutConnecting();
        // The device has not been stored, so the next record for this key starts over with a new
        // one.
        if (device->serial().empty())
            return;
        plug(*key, device);
    }
    device->set_name(info.name);
    device->set_connected(info.connected);
    device->set_paired(info.paired);
    if (!device->connected() && !device->paired())
        unplug(*key);
}

void BluetoothLeBus::removeDevice(const bt::device_info& info) {
    // Only by address: a record keyed otherwise is not found again.
    if (info.addr == 0)
        return;
    unplug(leAddressText(info.addr));
}

// Plugs a device that advertises one of the wanted services. It may take several advertisements:
// the device is remembered in m_advertised at the first, and is opened and plugged once it has a
// product name and open() succeeds.
void BluetoothLeBus::onAdvertisement(const bt::advertisement& adv) {
    const bool vexil =
        std::any_of(adv.service_uuids.begin(), adv.service_uuids.end(),
                    [this](const std::string& u) { return m_ids.isVexilService(u); });
    if (!vexil || adv.addr == 0)
        return;
    const std::string key = leAddressText(adv.addr);
    std::shared_ptr<BluetoothLeDevice> device;
    {
        std::lock_guard<std::mutex> lock(m_advertised_mutex);
        auto found = m_advertised.find(key);
        if (found != m_advertised.end()) {
            device = found->second;
        } else if (m_advertised.size() >= m_advertised_cap) {
            xlog_print(k_tag, xlog_level_warning, "devio::BluetoothLeBus::onAdvertisement",
                       "BluetoothLeBus: advertisement of %s dropped: %zu advertising devices "
                       "remembered already",
                       key.c_str(), m_advertised.size());
            return;
        } else {
            device = makeDevice(key, adv.addr, adv.local_name, true);
            m_advertised[key] = device;
        }
    }
    device->set_name(adv.local_name);
    // No product name yet, so the device waits in m_advertised for a later advertisement.
    if (device->product_name().empty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_devices_mutex);
        // Already plugged, by the watcher or by an earlier advertisement; going on would open it
        // again and announce it twice.
        if (m_devices.count(key) != 0)
            return;
    }
    // A device that fails to open stays remembered, so its next advertisement tries again.
    if (!device->open())
        return;
    // Opened, its link is up (made now or there already, which raises no link event): as the
    // watcher does for the devices it lists, the device is told so before it is plugged, or
    // every write would fail with NotConnected.
    device->set_connected(device->connected());
    plug(key, device);
}

// Takes a device out at the request of other code. The work is posted rather than done here, and
// the job holds the device but only a weak pointer to the bus. A null device is ignored.
void BluetoothLeBus::unplug_device(std::shared_ptr<BluetoothLeDevice> device) {
    if (!device)
        return;
    std::weak_ptr<BluetoothLeBus> weak = weak_from_this();
    m_jobs
        .async(
            [weak, device] {
                auto self = weak.lock();
                if (!self)
                    return;
                bool same = false;
                {
                    std::lock_guard<std::mutex> lock(self->m_devices_mutex);
                    auto found = self->m_devices.find(device->path());
                    // Compares the object and not just the key, so a late request for an old
                    // device does not unplug a newer one stored under the same path.
                    same = found != self->m_devices.end() && found->second == device;
                }
                if (same)
                    self->unplug(device->path());
            },
            "BluetoothLeBus unplug_device")
        .ignore();
}

std::size_t BluetoothLeBus::advertised_count() const {
    std::lock_guard<std::mutex> lock(m_advertised_mutex);
    return m_advertised.size();
}

// Shuts down in a fixed order: first the sources of new jobs, then the queue, then scanning and
// the devices. It can be called again, as the destructor does after an explicit stop(): the
// listener id is 0 by then and the maps are empty.
void BluetoothLeBus::stop() {
    std::uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(m_listener_mutex);
        // Taking the id out under the lock means only one caller unsubscribes it, and the lock is
        // not held while unsubscribe() waits.
        std::swap(id, m_listener);
    }
    // Waits for a listener call in flight, so nothing posts to the queue replaced below.
    if (id != 0)
        m_backend->unsubscribe(id);
    if (std::shared_ptr<IDeviceManager> manager = m_manager.lock())
        Subscriber<IIDeviceManager::ConfigChanged>::unsubscribe(
            IDeviceManager::config_changed_producer(manager));
    {
        // The jobs change m_scanning, m_radio and the maps, so their queue is stopped before these
        // are read below. The swap leaves a fresh queue in m_jobs.
        job_queue old("bluetooth bus jobs", job_queue::blocking, 1);
        m_jobs.swap(old);
        old.stop();
    }
    if (m_scanning && !m_radio.empty())
        m_backend->stop_scan(m_radio, nullptr);
    m_scanning = false;
    // Swapping into locals empties the maps under their locks without destroying a device there.
    // No onUnplug is produced for these devices.
    std::map<std::string, std::shared_ptr<BluetoothLeDevice>> devices, advertised;
    {
        std::lock_guard<std::mutex> lock(m_devices_mutex);
        devices.swap(m_devices);
    }
    {
        std::lock_guard<std::mutex> lock(m_advertised_mutex);
        advertised.swap(m_advertised);
    }
    // The devices go here, outside the locks (each closes itself).
}

} // namespace devio
