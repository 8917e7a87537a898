/*
 * Keeps track of the host's Bluetooth radios and of the link state of devices, and hands out one
 * shared record per device address. Nothing listens to the platform layer until lazy_start
 * succeeds; it subscribes, takes a first listing and announces the powered radios. From then on
 * layer events enter at on_layer_event, are compared with the stored state, and become radio
 * notices to subscribers or connect, disconnect and unpair calls on the records. Queries ask the
 * backend afresh, apart from the path cache, which radio and pairing changes clear. Separate
 * mutexes guard start, radios, devices, stored states and cache.
 */
#include "devio/bluetooth/classic_bus.h"

#include <algorithm>

#include "devio/bluetooth/classic_device.h"
#include "devio/bus/hardware_device.h"
#include "devio/log/xlog.h"
#include "devio/runtime/last_error.h"
#include "devio/runtime/weak_executor.h"
#include "ombi/platform/bluetooth.h"

// A macro rather than a function, so that __PRETTY_FUNCTION__ names the function that logs.
#define BUS_LOG(level, ...) xlog_print(xlog_default_tag, level, __PRETTY_FUNCTION__, __VA_ARGS__)

namespace devio {

namespace bt = ombi::platform::bt;

namespace {

// Only the le transport gives the LE type; whatever else the layer reports counts as classic.
int bus_type_of(const bt::device_info& info) {
    return info.link == bt::transport::le ? BusTypeBluetoothLe : BusTypeBluetoothClassic;
}

// For a device the layer has just listed or reported, hence present is set outright. A removal
// does not come through here: on_layer_event builds that state itself and leaves present alone.
ClassicLinkState link_state(const bt::device_info& info) {
    ClassicLinkState s;
    s.present = true;
    s.paired = info.paired;
    s.connected = info.connected;
    s.le = info.link == bt::transport::le;
    return s;
}

} // namespace

// The bus has to be owned by a shared_ptr, because lazy_start and device_for_address call
// shared_from_this.
std::shared_ptr<BluetoothClassicBus> BluetoothClassicBus::create(Context context) {
    return std::shared_ptr<BluetoothClassicBus>(new BluetoothClassicBus(std::move(context)));
}

// Makes no call to the backend; that waits for lazy_start. The executor set here later runs the
// bus's own radio handlers and is handed on to the device records.
BluetoothClassicBus::BluetoothClassicBus(Context context)
    : m_backend(std::move(context.backend)), m_enabled(context.enabled),
      m_report(std::move(context.report_unreported_error)) {
    set_executor(context.jobs);
    BUS_LOG(xlog_level_info, "BluetoothClassicBus constructor");
    BUS_LOG(xlog_level_info, "Bluetooth enabled is %s", m_enabled ? "true" : "false");
}

BluetoothClassicBus::~BluetoothClassicBus() {
    close();
}

// Can be called more than once, and the destructor calls it again: the swap leaves 0 in
// m_subscription, so a second call finds nothing to unsubscribe.
void BluetoothClassicBus::close() {
    std::uint64_t subscription = 0;
    {
        // Taking the start mutex settles a race with lazy_start: either the start comes later and
        // sees m_closed, or it has finished and its subscription number is here to be taken.
        std::lock_guard<std::mutex> lock(m_start_mutex);
        m_closed = true;
        std::swap(subscription, m_subscription);
    }
    // Unsubscribing happens after the start mutex is released, so the backend is not called with
    // it held.
    if (subscription != 0 && m_backend)
        m_backend->unsubscribe(subscription);
}

// Callers store the last error first, so the callback can read it on the same thread.
void BluetoothClassicBus::report(const char* context) {
    if (m_report)
        m_report(context);
}

// Returns true once the bus is listening. On false the thread's last error tells why, and
// m_started stays false, so the next call goes through the checks again. Callers distinguish the
// codes: BluetoothClassicDevice::on_subscribe does not log IgnoringBluetoothDevice as a failure.
bool BluetoothClassicBus::lazy_start() {
    if (m_started)
        return true;
    std::lock_guard<std::mutex> lock(m_start_mutex);
    // Second look, for a thread that waited on the mutex while another one completed the start.
    if (m_started)
        return true;
    // Tested before m_enabled, so a closed bus with Bluetooth disabled answers ShuttingDown.
    if (m_closed) {
        BUS_LOG(xlog_level_info, "the Bluetooth bus is closed, ShuttingDown");
        set_last_error(ShuttingDown);
        return false;
    }
    if (!m_enabled) {
        BUS_LOG(xlog_level_info, "Bluetooth is disabled, IgnoringBluetoothDevice");
        set_last_error(IgnoringBluetoothDevice);
        return false;
    }
    if (!m_backend) {
        BUS_LOG(xlog_level_warning, "no Bluetooth backend, ShuttingDown");
        set_last_error(ShuttingDown);
        return false;
    }
    std::shared_ptr<BluetoothClassicBus> self = shared_from_this();
    // The bus subscribes to its own internal radio notices. radio_powered produces them on the
    // layer's thread, and this executor brings them to onRadioArrival and onRadioRemoval as jobs
    // that fail with capture_expired once the bus is gone.
    Subscriber<IIBluetoothBus::RadioArrivalRemovalInternal>::subscribe(
        std::static_pointer_cast<Producer<IIBluetoothBus::RadioArrivalRemovalInternal>>(self),
        weak_executor(executor(), std::weak_ptr<void>(self)));

    // The listener holds the bus weakly: the layer's thread never keeps a bus alive.
    std::weak_ptr<BluetoothClassicBus> weak = self;
    // Subscribing comes before the listing below, so a change between the two is not lost. The
    // reverse order would leave a gap in which a device could connect unnoticed.
    m_subscription = m_backend->subscribe([weak](const bt::event& e) {
        if (std::shared_ptr<BluetoothClassicBus> bus = weak.lock())
            bus->on_layer_event(e);
    });
    {
        // Events since subscribing are newer than this listing: they win.
        std::lock_guard<std::mutex> changes(m_change_mutex);
        // emplace leaves an existing entry alone, which is how the newer event wins: if an event
        // has already stored connected=1 for a path and the listing still says 0, the 1 stays.
        for (const bt::device_info& d : m_backend->devices())
            m_link_states.emplace(d.path, link_state(d));
        for (const bt::radio_info& r : m_backend->radios())
            m_radio_powered.emplace(r.path, r.powered);
    }

    // Started before the radios are announced: a subscriber that hears an arrival inline may
    // ask a record at once, which asks this start again on this very thread.
    m_started = true;
    BUS_LOG(xlog_level_info, "Bluetooth - find_radios");
    // These arrivals are handled directly, on the calling thread and with the start mutex still
    // held. That works because lazy_start reads m_started before it locks; a nested call that
    // reached the lock would block on its own thread.
    for (const bt::radio_info& r : m_backend->radios()) {
        if (!r.powered)
            continue;
        BUS_LOG(xlog_level_info, "-bt- radio found: %s", r.path.c_str());
        onRadioArrival(r.path);
    }
    {
        std::lock_guard<std::mutex> radios(m_radio_mutex);
        BUS_LOG(xlog_level_info, "-bt- find_radios exit (%d radios)",
                static_cast<int>(m_radios.size()));
    }
    return true;
}

// Reached from lazy_start directly and from radio_powered through the executor, so the same radio
// can arrive twice. A radio already recorded skips the check against the backend, but the cache is
// cleared and the external notice produced all the same.
void BluetoothClassicBus::onRadioArrival(std::string radio) {
    BUS_LOG(xlog_level_info, "radio arrived: %s", radio.c_str());
    bool recorded = false;
    {
        std::lock_guard<std::mutex> lock(m_radio_mutex);
        recorded = m_radios.count(radio) != 0;
    }
    if (!recorded) {
        // The backend is asked without m_radio_mutex held, hence the two separate locks around
        // this part. Asking again is needed because the job may run well after the event that
        // caused it.
        const std::vector<bt::radio_info> present = m_backend->radios();
        const auto found = std::find_if(present.begin(), present.end(),
                                        [&](const bt::radio_info& r) { return r.path == radio; });
        if (found == present.end() || !found->powered) {
            // Gone or off again before its arrival was handled; a later arrival tries again.
            BUS_LOG(xlog_level_warning, "-bt- radio %s is not there any more", radio.c_str());
            return;
        }
        std::lock_guard<std::mutex> lock(m_radio_mutex);
        m_radios[radio] = true;
    }
    // Answers found with the former set of radios may no longer hold.
    invalidate_path_cache("radio arrival");
    Producer<RadioArrivalRemovalExternal>::produce(
        [radio](RadioArrivalRemovalExternal* s) { s->onRadioArrival(radio); },
        "RadioArrivalRemovalInternal::onRadioArrival");
}

// Erasing the radio first makes radio_present and get_connect_state stop counting it before
// subscribers hear of the removal. The disconnect notices go out just for a radio that was
// recorded; the cache clearing and the external notice do not depend on that.
void BluetoothClassicBus::onRadioRemoval(std::string radio) {
    bool recorded = false;
    {
        std::lock_guard<std::mutex> lock(m_radio_mutex);
        recorded = m_radios.erase(radio) != 0;
    }
    if (recorded) {
        BUS_LOG(xlog_level_info, "Bluetooth - radio was removed");
        // The records are copied out so that their methods, which take their own mutex and produce
        // notices, run without m_device_mutex held.
        std::vector<std::shared_ptr<BluetoothClassicDevice>> records;
        {
            std::lock_guard<std::mutex> lock(m_device_mutex);
            for (auto& entry : m_devices)
                records.push_back(entry.second);
        }
        for (auto& record : records)
            if (record->connected_radio(std::string(), 5) == radio)
                record->bt_disconnected(radio);
    }
    invalidate_path_cache("radio removal");
    Producer<RadioArrivalRemovalExternal>::produce(
        [radio](RadioArrivalRemovalExternal* s) { s->onRadioRemoval(radio); },
        "RadioArrivalRemovalInternal::onRadioRemoval");
}

// Turns repeated power reports into single edges. Example: radio_added with powered=1 finds was=0
// and produces an arrival; a following radio_changed with powered=1 finds was=1 and returns; a
// later powered=0 produces one removal.
void BluetoothClassicBus::radio_powered(const std::string& radio, bool powered) {
    {
        std::lock_guard<std::mutex> lock(m_change_mutex);
        auto it = m_radio_powered.find(radio);
        const bool was = it != m_radio_powered.end() && it->second;
        // A radio first heard of while off gets no entry. It counts as off anyway, so its later
        // power-on is still an edge.
        if (powered)
            m_radio_powered[radio] = true;
        else if (it != m_radio_powered.end())
            it->second = false;
        // Leaving inside the block releases the mutex; the notices below are produced after it is
        // released.
        if (was == powered)
            return;
    }
    BUS_LOG(xlog_level_info, "-bt- radio %s %s", radio.c_str(), powered ? "on" : "off");
    if (powered)
        Producer<IIBluetoothBus::RadioArrivalRemovalInternal>::produce(
            [radio](IIBluetoothBus::RadioArrivalRemovalInternal* s) { s->onRadioArrival(radio); },
            "RadioArrivalRemovalInternal::onRadioArrival");
    else
        Producer<IIBluetoothBus::RadioArrivalRemovalInternal>::produce(
            [radio](IIBluetoothBus::RadioArrivalRemovalInternal* s) { s->onRadioRemoval(radio); },
            "RadioArrivalRemovalInternal::onRadioRemoval");
}

// Called by the backend's listener. Radio events are reduced to power edges, device events to a
// before and after comparison in device_changed.
void BluetoothClassicBus::on_layer_event(const bt::event& e) {
    using kind = bt::event::kind;
    switch (e.what) {
    case kind::radio_added:
    case kind::radio_changed: radio_powered(e.radio.path, e.radio.powered); break;
    case kind::radio_removed: {
        // The order matters: radio_powered needs the stored entry to see that the radio was on,
        // and erasing it first would swallow the removal notice. It also locks m_change_mutex
        // itself, so the lock here must come after it.
        radio_powered(e.radio.path, false);
        std::lock_guard<std::mutex> lock(m_change_mutex);
        m_radio_powered.erase(e.radio.path);
        break;
    }
    case kind::device_added:
    case kind::device_changed:
        device_changed(e.device.path, e.device.addr, e.device.radio_path, link_state(e.device));
        break;
    case kind::device_removed: {
        // A removed device is passed on as a state that keeps just the link type, because
        // classicChangeNotices applies different disconnect rules to LE and classic.
        ClassicLinkState gone;
        gone.le = e.device.link == bt::transport::le;
        device_changed(e.device.path, e.device.addr, e.device.radio_path, gone);
        break;
    }
    // Advertisements change neither radios nor link states.
    case kind::advertisement: break;
    }
}

// Swaps the stored state for the new one under the mutex, then works out and delivers the notices
// without it. A device path not seen before is compared with a default state.
void BluetoothClassicBus::device_changed(const std::string& device_path, std::uint64_t address,
                                         const std::string& radio, const ClassicLinkState& now) {
    ClassicLinkState before;
    {
        std::lock_guard<std::mutex> lock(m_change_mutex);
        auto it = m_link_states.find(device_path);
        if (it != m_link_states.end())
            before = it->second;
        if (now.present)
            m_link_states[device_path] = now;
        else if (it != m_link_states.end())
            m_link_states.erase(it);
    }
    const std::string text = bluetoothAddressText(address);
    BUS_LOG(xlog_level_info,
            "-bt- device change addr=%s radio=%s, present=%d->%d, paired=%d->%d, "
            "connected=%d->%d",
            text.c_str(), radio.c_str(), before.present, now.present, before.paired, now.paired,
            before.connected, now.connected);
    // The cache holds paired devices, so a change that leaves pairing alone keeps it. Removing a
    // paired device compares 1 with 0 and clears it; a mere disconnect compares 1 with 1 and does
    // not.
    if ((before.present && before.paired) != (now.present && now.paired))
        invalidate_path_cache("pairing change");

    const ClassicChangeNotices n = classicChangeNotices(before, now);
    // Looks without creating. With no record for the address, the resolve, disconnect and unpair
    // notices are dropped; a connection alone is reason enough to make one.
    std::shared_ptr<BluetoothClassicDevice> record = find_device(address);
    if (record) {
        // Comes first, so that a record with an unknown radio has the real one stored before the
        // other notices are produced.
        if (n.resolve)
            record->resolve_unknown_connected_radio(radio);
        if (n.disconnected) {
            BUS_LOG(xlog_level_info, "Bluetooth device %s has disconnected", text.c_str());
            record->bt_disconnected(radio);
        }
        if (n.unpaired) {
            BUS_LOG(xlog_level_info, "Bluetooth device %s has unpaired", text.c_str());
            record->bt_unpaired(radio);
        }
    }
    if (n.connected) {
        BUS_LOG(xlog_level_info, "Bluetooth device %s has connected", text.c_str());
        if (!record)
            record =
                device_for_address(address, now.le ? BusTypeBluetoothLe : BusTypeBluetoothClassic);
        record->bt_connected(radio);
    }
}

void BluetoothClassicBus::invalidate_path_cache(const char* why) {
    std::lock_guard<std::mutex> lock(m_cache_mutex);
    // Counted up even when the cache is empty, since a lookup may be under way whose answer is not
    // stored yet. device_paired_on_path compares the number to notice that.
    ++m_cache_generation;
    if (!m_path_cache.empty())
        BUS_LOG(xlog_level_info, "device_paired_on_path cache cleared (%s, %d paths)", why,
                static_cast<int>(m_path_cache.size()));
    m_path_cache.clear();
}

// Gives the record of the paired device behind a path, or null when the path is too long, unknown
// or belongs to an unpaired device. Null answers are not cached, so such a path is looked up again
// on the next call.
std::shared_ptr<IBluetoothDevice> BluetoothClassicBus::device_paired_on_path(std::string path) {
    BUS_LOG(xlog_level_info, "device_paired_on_path entry");
    if (path.size() > bt::max_hid_path_length) {
        BUS_LOG(xlog_level_warning, "device_paired_on_path refused a path of %d bytes",
                static_cast<int>(path.size()));
        return nullptr;
    }
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_cache_mutex);
        auto it = m_path_cache.find(path);
        if (it != m_path_cache.end()) {
            BUS_LOG(xlog_level_info, "device_paired_on_path - Got cached address %s for path %s",
                    it->second->address_text().c_str(), path.c_str());
            return it->second;
        }
        // Remembered before the backend is asked, which happens without the mutex. If the lookup
        // starts at generation 4 and a pairing change makes it 5 meanwhile, the caller still gets
        // the answer but it is not stored.
        generation = m_cache_generation;
    }
    std::shared_ptr<BluetoothClassicDevice> record = device_paired_on_path_internal(path);
    // Only an answer that the layer's events will invalidate is kept: before the start nobody
    // listens, and a change seen while asking makes the answer stale already.
    if (record && m_started) {
        std::lock_guard<std::mutex> lock(m_cache_mutex);
        if (generation == m_cache_generation)
            m_path_cache[path] = record;
    }
    BUS_LOG(xlog_level_info, "device_paired_on_path exit, returning %d", record ? 1 : 0);
    return record;
}

std::shared_ptr<BluetoothClassicDevice>
BluetoothClassicBus::device_paired_on_path_internal(const std::string& path) {
    if (!m_backend)
        return nullptr;
    // The HID lookup is tried first; the search through the layer's device paths is the fallback
    // and accepts LE devices alone.
    std::optional<bt::device_info> info = m_backend->device_for_hid_path(path);
    if (!info) {
        // A GATT interface is named by the layer's own device path.
        for (bt::device_info& d : m_backend->devices())
            if (d.path == path && d.link == bt::transport::le) {
                // The entry is moved from, so the loop must end right here.
                info = std::move(d);
                break;
            }
    }
    if (!info) {
        BUS_LOG(xlog_level_info, "-bt- Returning no address for path %s", path.c_str());
        return nullptr;
    }
    const std::string text = bluetoothAddressText(info->addr);
    if (!info->paired) {
        BUS_LOG(xlog_level_info, "-bt- device %s on path %s is not paired", text.c_str(),
                path.c_str());
        return nullptr;
    }
    BUS_LOG(xlog_level_info, "-bt- Got address %s for path %s", text.c_str(), path.c_str());
    return device_for_address(info->addr, bus_type_of(*info));
}

// Returns null for an address without a record, unlike device_for_address, which makes one.
std::shared_ptr<BluetoothClassicDevice> BluetoothClassicBus::find_device(std::uint64_t address) {
    std::lock_guard<std::mutex> lock(m_device_mutex);
    auto it = m_devices.find(address);
    return it == m_devices.end() ? nullptr : it->second;
}

// One record per address, so that subscribers and layer events meet at the same object. bus_type
// counts just when the record is made; a later call with another type gets the existing record
// unchanged. The records refer to the bus weakly, so holding them here makes no ownership cycle.
std::shared_ptr<BluetoothClassicDevice>
BluetoothClassicBus::device_for_address(std::uint64_t address, int bus_type) {
    std::lock_guard<std::mutex> lock(m_device_mutex);
    std::shared_ptr<BluetoothClassicDevice>& slot = m_devices[address];
    if (!slot)
        slot = std::make_shared<BluetoothClassicDevice>(
            shared_from_this(), bluetoothAddressText(address), address, bus_type);
    return slot;
}

// Asks the recorded radios about one device. Returns true when at least one radio answered, even
// if the device is not connected; the outputs may be null and are written on success alone. The
// last error is set in either case, to Success too.
bool BluetoothClassicBus::get_connect_state(std::uint64_t address, int bus_type, bool* connected,
                                            std::string* radio, std::string* name) {
    const std::string text = bluetoothAddressText(address);
    BUS_LOG(xlog_level_info, "BluetoothClassicBus::get_connect_state entry, addr=%s", text.c_str());
    // The names are copied so that the backend and the report callback are called without
    // m_radio_mutex held.
    std::vector<std::string> radios;
    {
        std::lock_guard<std::mutex> lock(m_radio_mutex);
        for (auto& entry : m_radios)
            radios.push_back(entry.first);
    }
    // The result moves from NoBluetoothRadio to CannotGetBluetoothDeviceInfo to Success and does
    // not fall back. With one silent radio and one answering, the outcome is Success in either
    // order.
    ErrorCode code = NoBluetoothRadio;
    bool any_connected = false;
    std::string connected_on;
    std::string found_name;
    if (!radios.empty()) {
        const bool available = m_backend && m_backend->available();
        // Radios and devices are fetched once before the loop, so that the radios are judged by
        // the same two listings. An unavailable backend gives empty lists, and then no recorded
        // radio counts as answering.
        const std::vector<bt::radio_info> present =
            available ? m_backend->radios() : std::vector<bt::radio_info>{};
        const std::vector<bt::device_info> devices =
            available ? m_backend->devices() : std::vector<bt::device_info>{};
        for (const std::string& r : radios) {
            const bool answers =
                std::any_of(present.begin(), present.end(),
                            [&](const bt::radio_info& p) { return p.path == r && p.powered; });
            if (!answers) {
                BUS_LOG(xlog_level_warning, "-bt- device info addr=%s radio=%s not answered",
                        text.c_str(), r.c_str());
                // True for the first silent radio at most, and not after another has answered, so
                // one call makes at most one report.
                if (code == NoBluetoothRadio) {
                    set_last_error(CannotGetBluetoothDeviceInfo);
                    report("get_connect_state");
                    code = CannotGetBluetoothDeviceInfo;
                }
                continue;
            }
            // A device the radio does not know is neither connected nor paired through it.
            const auto d = std::find_if(devices.begin(), devices.end(), [&](const auto& x) {
                return x.addr == address && x.radio_path == r;
            });
            const bool paired = d != devices.end() && d->paired;
            const bool link = d != devices.end() && d->connected;
            BUS_LOG(xlog_level_info, "-bt- device info addr=%s radio=%s -> conn=%d, paired=%d",
                    text.c_str(), r.c_str(), link ? 1 : 0, paired ? 1 : 0);
            if (d != devices.end() && found_name.empty())
                found_name = d->name;
            // A classic link counts as connected just when the device is also paired on that
            // radio; for other bus types the link suffices. With link=1 and paired=0 a classic
            // device is not connected and an LE device is.
            const bool is_connected = link && (bus_type != BusTypeBluetoothClassic || paired);
            // The first radio with a connection is the one reported; later ones do not replace it.
            if (is_connected && !any_connected) {
                any_connected = true;
                connected_on = r;
            }
            code = Success;
        }
    }
    if (code == Success) {
        if (name) {
            BUS_LOG(xlog_level_info, "device name='%s'", found_name.c_str());
            *name = found_name;
        }
        if (connected)
            *connected = any_connected;
        if (radio)
            *radio = connected_on;
        BUS_LOG(xlog_level_info, "get_connect_state %s %s",
                any_connected ? "connected to" : "not connected", connected_on.c_str());
    }
    // Also overwrites the error stored for a report above when a later radio answered.
    set_last_error(code);
    BUS_LOG(xlog_level_info, "get_connect_state returning %d", static_cast<int>(code));
    return code == Success;
}

// The return value says whether the question could be answered, not whether the device is paired.
// A classic device that is not paired gives true with `radio` emptied; a failure gives false and
// leaves `radio` as it was.
bool BluetoothClassicBus::verify_pairing_on_radio(std::uint64_t address, std::string& radio,
                                                  int bus_type) {
    const std::string text = bluetoothAddressText(address);
    BUS_LOG(xlog_level_info,
            "BluetoothClassicBus::verify_pairing_on_radio entry, addr=%s, "
            "pairing=%s",
            text.c_str(), radio.c_str());
    // Without a radio name there is nothing to look up. This exit leaves the last error untouched.
    if (radio == BluetoothRadioUnknown) {
        BUS_LOG(xlog_level_info, "BluetoothClassicBus::verify_pairing_on_radio exit, skipping "
                                 "verifying an unknown pairing");
        return true;
    }
    ErrorCode code = NoBluetoothRadio;
    bool recorded = false;
    {
        std::lock_guard<std::mutex> lock(m_radio_mutex);
        recorded = m_radios.count(radio) != 0;
    }
    if (!recorded) {
        BUS_LOG(xlog_level_info, "verify_pairing_on_radio radio not present");
    } else {
        const bool available = m_backend && m_backend->available();
        const std::vector<bt::radio_info> present =
            available ? m_backend->radios() : std::vector<bt::radio_info>{};
        const bool answers = std::any_of(present.begin(), present.end(), [&](const auto& p) {
            return p.path == radio && p.powered;
        });
        if (!answers) {
            BUS_LOG(xlog_level_warning, "-bt- device info addr=%s radio=%s not answered",
                    text.c_str(), radio.c_str());
            set_last_error(CannotGetBluetoothDeviceInfo);
            report("verify_pairing");
            code = CannotGetBluetoothDeviceInfo;
        } else {
            // The backend cannot be null here: a radio answered, and the list of radios is empty
            // without an available backend.
            const std::vector<bt::device_info> devices = m_backend->devices();
            const bool paired =
                std::any_of(devices.begin(), devices.end(), [&](const bt::device_info& d) {
                    return d.addr == address && d.radio_path == radio && d.paired;
                });
            if (bus_type != BusTypeBluetoothClassic) {
                BUS_LOG(xlog_level_info, "verify_pairing_on_radio BLE doesn't get pairing info, "
                                         "so consider it paired");
            } else if (paired) {
                BUS_LOG(xlog_level_info, "verify_pairing_on_radio is paired");
            } else {
                BUS_LOG(xlog_level_info, "verify_pairing_on_radio not paired");
                radio.clear();
            }
            // Reached for paired, unpaired and LE alike, because the radio did answer.
            code = Success;
        }
    }
    set_last_error(code);
    BUS_LOG(xlog_level_info, "verify_pairing_on_radio returning %d", static_cast<int>(code));
    return code == Success;
}

// Empty when there is no backend, the path is too long or the layer does not know it. The last
// error is not set, and no start is needed since the backend is asked directly.
std::string BluetoothClassicBus::find_radio_for_path(const std::string& path) {
    BUS_LOG(xlog_level_info, "-bt- enter, from path %s", path.c_str());
    std::string radio;
    if (m_backend && path.size() <= bt::max_hid_path_length)
        if (const auto info = m_backend->device_for_hid_path(path))
            radio = info->radio_path;
    BUS_LOG(xlog_level_info, "-bt- returning %s", radio.c_str());
    return radio;
}

bool BluetoothClassicBus::radio_present(const std::string& radio) {
    std::lock_guard<std::mutex> lock(m_radio_mutex);
    // An unknown radio might be any of the recorded ones, so it counts as present while there is
    // at least one.
    if (radio == BluetoothRadioUnknown)
        return !m_radios.empty();
    return m_radios.count(radio) != 0;
}

} // namespace devio
