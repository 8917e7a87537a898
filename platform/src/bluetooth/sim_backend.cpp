/*
 * Simulates a Bluetooth backend in memory: radios, devices with their GATT databases and attribute
 * values sit in maps under one mutex. Some methods do what an application asks for, and others
 * play the outside world by adding radios and devices, dropping links, and sending advertisements
 * and notified values. Both kinds change the same state and report through the callback thread, so
 * results and events arrive there in the order they were posted. A radio must be added before its
 * devices, and GATT traffic needs a connected device.
 */
#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include "bt_log.h"
#include "callback_thread.h"
#include "ombi/platform/bluetooth_sim.h"

namespace ombi::platform::bt {

namespace {

// scanning and info.discovering change together. The filter holds lower-case service UUIDs, and an
// empty one lets every advertisement through.
struct sim_radio {
    radio_info info;
    bool scanning = false;
    std::vector<std::string> filter;
};

// The database keeps its shape once the device is added, so attribute paths stay good until the
// device is dropped. An entry in notifying implies a live link: start_notify() demands one and
// losing the link clears the map.
struct sim_device {
    device_info info;
    std::vector<gatt_service> database;
    sim_backend::write_sink sink;
    std::string hid_node; // the HID device the link presents; empty for none
    std::map<std::string, std::shared_ptr<notify_listener>> notifying; // by characteristic path
};

// Builds a child path with at least four hex digits: parent "sim/hci0/dev_x", kind "service" and n
// = 26 give "sim/hci0/dev_x/service001a".
std::string numbered(const std::string& parent, const char* kind, std::size_t n) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%04zx", n);
    return parent + "/" + kind + suffix;
}

// UUIDs are compared as plain text, so both sides of a comparison pass through here first. The
// cast to unsigned char matters because tolower() is undefined for negative values other than EOF.
std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

struct sim_backend::state {
    mutable std::mutex mutex;
    bool available = true;
    std::map<std::string, sim_radio> radios;
    std::map<std::string, sim_device> devices;
    std::map<std::string, bytes> values;    // attribute path -> value read
    std::map<std::string, int> cccd_writes; // characteristic path -> count
    std::size_t next_radio = 0;
    // Declared last and so destroyed first: the worker is joined, or detached when it is the one
    // destroying the state, before the maps and the mutex above go away.
    detail::callback_thread thread;

    // Works with or without the state's mutex held, as it only queues. Callbacks run with neither
    // this mutex nor the queue's held, so they may call the backend again. An empty callback is
    // dropped and nothing is posted.
    void complete(done_callback done, result r) {
        if (done)
            thread.post([done = std::move(done), r = std::move(r)] { done(r); });
    }

    // Under the lock: the device and characteristic an attribute path names.
    struct found_attribute {
        sim_device* device = nullptr;
        const gatt_characteristic* characteristic = nullptr;
        const gatt_descriptor* descriptor = nullptr;
    };
    // Walks every database in order and returns the first match. A characteristic's path gives a
    // null descriptor, a descriptor's path gives its owning characteristic too, and an unknown
    // path or a service's path gives a null device. Callers rely on these three shapes. The
    // pointers lead into the devices map, so they must not be used after the lock is released.
    found_attribute find(const std::string& path) {
        for (auto& entry : devices) {
            for (const gatt_service& s : entry.second.database)
                for (const gatt_characteristic& c : s.characteristics) {
                    if (c.path == path)
                        return {&entry.second, &c, nullptr};
                    for (const gatt_descriptor& d : c.descriptors)
                        if (d.path == path)
                            return {&entry.second, &c, &d};
                }
        }
        return {};
    }

    // Under the lock. Returns the failure for a device that cannot carry GATT traffic now.
    std::optional<result> link_down(const sim_device& d) const {
        if (!d.info.connected)
            return result::failure(status::not_connected,
                                   "device " + d.info.path + " is not connected");
        return std::nullopt;
    }

    // Does nothing when the link is already in the wanted state, so connecting twice yields one
    // device_changed event. Clearing the listeners also discards values still queued for them,
    // because those jobs hold only weak references.
    void set_connected_locked(sim_device& d, bool connected) {
        if (d.info.connected == connected)
            return;
        d.info.connected = connected;
        if (!connected)
            d.notifying.clear(); // notifications end with the link, as on a real radio
        event e;
        e.what = event::kind::device_changed;
        e.device = d.info;
        thread.post_event(e);
    }
};

sim_backend::sim_backend() : state_(std::make_shared<state>()) {}
sim_backend::~sim_backend() = default;

bool sim_backend::available() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->available;
}

// While the backend is unavailable the list is empty, but the radios are kept and show up again
// once it is available.
std::vector<radio_info> sim_backend::radios() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<radio_info> list;
    if (!state_->available)
        return list;
    for (const auto& entry : state_->radios)
        list.push_back(entry.second.info);
    return list;
}

std::vector<device_info> sim_backend::devices() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<device_info> list;
    if (!state_->available)
        return list;
    for (const auto& entry : state_->devices)
        list.push_back(entry.second.info);
    return list;
}

// Needs the state's mutex held and a function returning void. The callback is moved from only on
// the failing path, so the caller can still use it afterwards.
#define OMBI_SIM_BT_AVAILABLE_OR_FAIL(done)                                                        \
    if (!state_->available) {                                                                      \
        state_->complete(std::move(done),                                                          \
                         result::failure(status::not_available, "backend not available"));         \
        return;                                                                                    \
    }

void sim_backend::set_powered(const std::string& radio_path, bool on, done_callback done) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    OMBI_SIM_BT_AVAILABLE_OR_FAIL(done);
    auto found = state_->radios.find(radio_path);
    if (found == state_->radios.end()) {
        state_->complete(std::move(done),
                         result::failure(status::not_found, "no radio " + radio_path));
        return;
    }
    sim_radio& r = found->second;
    // Asking for the power state the radio already has succeeds without an event.
    if (r.info.powered != on) {
        r.info.powered = on;
        if (!on) {
            r.scanning = false;
            r.info.discovering = false;
            // Links go down before the radio's own event is posted. With two connected devices a
            // listener sees two device_changed events, then radio_changed, and the callback runs
            // last. Powering on again restores neither links nor scanning.
            for (auto& entry : state_->devices)
                if (entry.second.info.radio_path == radio_path)
                    state_->set_connected_locked(entry.second, false);
        }
        event e;
        e.what = event::kind::radio_changed;
        e.radio = r.info;
        state_->thread.post_event(e);
    }
    state_->complete(std::move(done), result::success());
}

void sim_backend::start_scan(const std::string& radio_path, std::vector<std::string> service_uuids,
                             done_callback done) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    OMBI_SIM_BT_AVAILABLE_OR_FAIL(done);
    auto found = state_->radios.find(radio_path);
    if (found == state_->radios.end()) {
        state_->complete(std::move(done),
                         result::failure(status::not_found, "no radio " + radio_path));
        return;
    }
    if (!found->second.info.powered) {
        state_->complete(std::move(done),
                         result::failure(status::failed, "radio " + radio_path + " is off"));
        return;
    }
    for (std::string& uuid : service_uuids)
        uuid = lower(uuid);
    // A second start while scanning replaces the filter rather than adding to it, and posts no
    // further radio_changed.
    found->second.filter = std::move(service_uuids);
    if (!found->second.scanning) {
        found->second.scanning = true;
        found->second.info.discovering = true;
        event e;
        e.what = event::kind::radio_changed;
        e.radio = found->second.info;
        state_->thread.post_event(e);
    }
    state_->complete(std::move(done), result::success());
}

// Stopping an idle radio succeeds without an event. The old filter stays behind unused, since
// advertise() skips radios that are not scanning, and the next start replaces it.
void sim_backend::stop_scan(const std::string& radio_path, done_callback done) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    OMBI_SIM_BT_AVAILABLE_OR_FAIL(done);
    auto found = state_->radios.find(radio_path);
    if (found == state_->radios.end()) {
        state_->complete(std::move(done),
                         result::failure(status::not_found, "no radio " + radio_path));
        return;
    }
    if (found->second.scanning) {
        found->second.scanning = false;
        found->second.info.discovering = false;
        event e;
        e.what = event::kind::radio_changed;
        e.radio = found->second.info;
        state_->thread.post_event(e);
    }
    state_->complete(std::move(done), result::success());
}

void sim_backend::connect(const std::string& device_path, done_callback done) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    OMBI_SIM_BT_AVAILABLE_OR_FAIL(done);
    auto found = state_->devices.find(device_path);
    if (found == state_->devices.end()) {
        state_->complete(std::move(done),
                         result::failure(status::not_found, "no device " + device_path));
        return;
    }
    // Only the radio's power decides whether a link can come up; pairing is not asked for.
    // Connecting a device that is already connected succeeds without an event.
    const auto radio = state_->radios.find(found->second.info.radio_path);
    if (radio == state_->radios.end() || !radio->second.info.powered) {
        state_->complete(std::move(done), result::failure(status::failed, "the radio is off"));
        return;
    }
    state_->set_connected_locked(found->second, true);
    state_->complete(std::move(done), result::success());
}

void sim_backend::disconnect(const std::string& device_path, done_callback done) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    OMBI_SIM_BT_AVAILABLE_OR_FAIL(done);
    auto found = state_->devices.find(device_path);
    if (found == state_->devices.end()) {
        state_->complete(std::move(done),
                         result::failure(status::not_found, "no device " + device_path));
        return;
    }
    state_->set_connected_locked(found->second, false);
    state_->complete(std::move(done), result::success());
}

// The existence check has its own scope because drop_device() takes the same mutex, which is not
// recursive. The device_removed event is queued before the callback.
void sim_backend::remove_device(const std::string& device_path, done_callback done) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        OMBI_SIM_BT_AVAILABLE_OR_FAIL(done);
        if (state_->devices.count(device_path) == 0) {
            state_->complete(std::move(done),
                             result::failure(status::not_found, "no device " + device_path));
            return;
        }
    }
    drop_device(device_path);
    state_->complete(std::move(done), result::success());
}

void sim_backend::gatt_services(const std::string& device_path, services_callback done) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // The callback takes a list besides the result, so complete() does not fit here. The lambda
    // moves done away and may therefore run only once per call, which is why each failure returns
    // at once.
    auto reply = [&](result r, std::vector<gatt_service> list) {
        if (done)
            state_->thread.post([done = std::move(done), r = std::move(r), list = std::move(list)] {
                done(r, list);
            });
    };
    if (!state_->available)
        return reply(result::failure(status::not_available, "backend not available"), {});
    auto found = state_->devices.find(device_path);
    if (found == state_->devices.end())
        return reply(result::failure(status::not_found, "no device " + device_path), {});
    if (auto down = state_->link_down(found->second))
        return reply(*down, {});
    // The database is copied into the reply, so the receiver may keep it after the device is gone.
    reply(result::success(), found->second.database);
}

void sim_backend::read_value(const std::string& attribute_path, value_callback done) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto reply = [&](result r, bytes value) {
        if (done)
            state_->thread.post([done = std::move(done), r = std::move(r),
                                 value = std::move(value)] { done(r, value); });
    };
    if (!state_->available)
        return reply(result::failure(status::not_available, "backend not available"), {});
    const auto at = state_->find(attribute_path);
    if (!at.device)
        return reply(result::failure(status::not_found, "no attribute " + attribute_path), {});
    if (auto down = state_->link_down(*at.device))
        return reply(*down, {});
    // The read property is checked for characteristics alone; a descriptor of a connected device
    // is always readable.
    if (!at.descriptor && (at.characteristic->properties & PROPERTY_READ) == 0)
        return reply(result::failure(status::not_permitted, "not readable: " + attribute_path), {});
    // An attribute that was never given a value reads as empty bytes and still succeeds.
    reply(result::success(), state_->values[attribute_path]);
}

// A descriptor write is stored here, while a characteristic write is handed to the device's sink
// and leaves the stored value alone. A later read returns the written bytes only if the device's
// side puts them there, for instance with set_value().
void sim_backend::write_value(const std::string& attribute_path, const bytes& value,
                              write_type type, done_callback done) {
    write_sink sink;
    gatt_characteristic characteristic;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        OMBI_SIM_BT_AVAILABLE_OR_FAIL(done);
        const auto at = state_->find(attribute_path);
        if (!at.device) {
            state_->complete(std::move(done),
                             result::failure(status::not_found, "no attribute " + attribute_path));
            return;
        }
        if (auto down = state_->link_down(*at.device)) {
            state_->complete(std::move(done), *down);
            return;
        }
        if (at.descriptor) {
            // The host turns notifications on through start_notify(); a plain descriptor
            // write only stores the value.
            state_->values[attribute_path] = value;
            state_->complete(std::move(done), result::success());
            return;
        }
        // Each write type needs its own property bit: a characteristic with only PROPERTY_WRITE
        // refuses a write without response, and the other way round.
        const std::uint32_t needed =
            type == write_type::request ? PROPERTY_WRITE : PROPERTY_WRITE_WITHOUT_RESPONSE;
        if ((at.characteristic->properties & needed) == 0) {
            state_->complete(
                std::move(done),
                result::failure(status::not_permitted,
                                std::string("the characteristic takes no ") +
                                    (type == write_type::request ? "write with response"
                                                                 : "write without response")));
            return;
        }
        // Both are copied while locked, because the device may be dropped as soon as the lock goes
        // and the pointers from find() would then dangle.
        sink = at.device->sink;
        characteristic = *at.characteristic;
    }
    // The device's side runs without the backend's lock: it may notify at once.
    const bool taken = !sink || sink(characteristic, value, type);
    // A device without a sink takes every write. The sink has run on the caller's thread by now,
    // so a value it notified is queued ahead of this result.
    state_->complete(std::move(done),
                     taken ? result::success()
                           : result::failure(status::failed, "the device did not take the write"));
}

void sim_backend::start_notify(const std::string& characteristic_path, notify_listener on_value,
                               done_callback done) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    OMBI_SIM_BT_AVAILABLE_OR_FAIL(done);
    const auto at = state_->find(characteristic_path);
    if (!at.device || at.descriptor) {
        state_->complete(
            std::move(done),
            result::failure(status::not_found, "no characteristic " + characteristic_path));
        return;
    }
    if (auto down = state_->link_down(*at.device)) {
        state_->complete(std::move(done), *down);
        return;
    }
    // A notify or indicate bit is not enough: without a CCCD descriptor there is nothing to switch
    // on. stop_notify() relies on this check when it uses cccd() without testing it.
    if ((at.characteristic->properties & (PROPERTY_NOTIFY | PROPERTY_INDICATE)) == 0 ||
        !at.characteristic->cccd()) {
        state_->complete(std::move(done), result::failure(status::not_permitted,
                                                          "the characteristic does not notify: " +
                                                              characteristic_path));
        return;
    }
    auto& slot = at.device->notifying[characteristic_path];
    // The CCCD is written only on the change from off to on. Starting again on the same
    // characteristic swaps the listener and leaves the count as it was.
    if (!slot) {
        ++state_->cccd_writes[characteristic_path];
        state_->values[at.characteristic->cccd()->path] = {0x01, 0x00};
    }
    // Replacing the pointer releases the previous listener, so values still queued for it are
    // discarded and do not reach the new one.
    slot = std::make_shared<notify_listener>(std::move(on_value));
    state_->complete(std::move(done), result::success());
}

void sim_backend::stop_notify(const std::string& characteristic_path, done_callback done) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    OMBI_SIM_BT_AVAILABLE_OR_FAIL(done);
    const auto at = state_->find(characteristic_path);
    if (!at.device || at.descriptor) {
        state_->complete(
            std::move(done),
            result::failure(status::not_found, "no characteristic " + characteristic_path));
        return;
    }
    // Stopping what was not started, or what a lost link already ended, succeeds without a CCCD
    // write. Start, start, stop on one link therefore counts two writes: one on and one off.
    if (at.device->notifying.erase(characteristic_path) != 0 && at.device->info.connected) {
        ++state_->cccd_writes[characteristic_path];
        state_->values[at.characteristic->cccd()->path] = {0x00, 0x00};
    }
    state_->complete(std::move(done), result::success());
}

std::uint64_t sim_backend::subscribe(listener on_event) {
    return state_->thread.add(std::move(on_event));
}

// Must not hold the state's mutex. remove() waits for a call in progress, and that listener may
// itself be waiting for this mutex inside the backend, which would deadlock.
void sim_backend::unsubscribe(std::uint64_t id) {
    state_->thread.remove(id);
}

// Posts no event and keeps radios, links, values and listeners as they are; only the calls that
// check the flag answer differently until it is set back.
void sim_backend::set_available(bool available) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->available = available;
}

std::optional<radio_info> sim_backend::add_radio(radio_info radio) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (radio.path.empty()) {
        // Skips names already taken by explicit paths: if "sim/hci0" was added by hand, the first
        // generated path is "sim/hci1". The counter is never wound back, so a removed radio's
        // generated name is not handed out again.
        do
            radio.path = "sim/hci" + std::to_string(state_->next_radio++);
        while (state_->radios.count(radio.path) != 0);
    }
    // Only an explicit path can still clash here. The existing radio is left untouched and no
    // event is posted.
    if (state_->radios.count(radio.path) != 0) {
        OMBI_BT_LOG(kit::LOG_LEVEL_WARNING, "sim radio %s is present already", radio.path.c_str());
        return std::nullopt;
    }
    radio.name = valid_utf8(radio.name);
    radio.discovering = false;
    sim_radio r;
    r.info = radio;
    state_->radios[radio.path] = r;
    event e;
    e.what = event::kind::radio_added;
    e.radio = radio;
    state_->thread.post_event(e);
    return radio;
}

bool sim_backend::remove_radio(const std::string& radio_path) {
    std::vector<std::string> gone;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->radios.count(radio_path) == 0)
            return false;
        for (const auto& entry : state_->devices)
            if (entry.second.info.radio_path == radio_path)
                gone.push_back(entry.first);
    }
    // Devices go first, so listeners see each device_removed before the radio_removed. The paths
    // are gathered beforehand because drop_device() locks for itself and erases from the map being
    // walked.
    for (const std::string& path : gone)
        drop_device(path);
    std::lock_guard<std::mutex> lock(state_->mutex);
    event e;
    e.what = event::kind::radio_removed;
    e.radio = state_->radios[radio_path].info;
    state_->radios.erase(radio_path);
    state_->thread.post_event(e);
    return true;
}

std::optional<device_info>
sim_backend::add_device(device_info device, std::vector<gatt_service> database, write_sink sink) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const auto radio = state_->radios.find(device.radio_path);
    if (radio == state_->radios.end()) {
        OMBI_BT_LOG(kit::LOG_LEVEL_WARNING, "sim device on unknown radio \"%s\"",
                    device.radio_path.c_str());
        return std::nullopt;
    }
    // The default path follows the address with colons turned into underscores: on radio
    // "sim/hci0", an address text starting "01:02" gives a path starting "sim/hci0/dev_01_02". The
    // same address on the same radio thus clashes below unless a path is given.
    if (device.path.empty()) {
        std::string text = address_text(device.addr);
        std::replace(text.begin(), text.end(), ':', '_');
        device.path = device.radio_path + "/dev_" + text;
    }
    if (state_->devices.count(device.path) != 0) {
        OMBI_BT_LOG(kit::LOG_LEVEL_WARNING, "sim device %s is present already",
                    device.path.c_str());
        return std::nullopt;
    }
    device.name = valid_utf8(device.name);
    // Keeps the rule that a device on a powered-off radio is never connected, whatever the caller
    // passed in.
    if (!radio->second.info.powered)
        device.connected = false;
    for (std::string& uuid : device.service_uuids)
        uuid = lower(uuid);
    // One counter serves services, characteristics and descriptors alike, in database order:
    // service 1, its characteristic 2, that one's descriptor 3, the next service 4. Attributes
    // that bring their own path use up no number.
    std::size_t n = 1;
    for (gatt_service& s : database) {
        s.uuid = lower(s.uuid);
        if (s.path.empty())
            s.path = numbered(device.path, "service", n++);
        for (gatt_characteristic& c : s.characteristics) {
            c.uuid = lower(c.uuid);
            if (c.path.empty())
                c.path = numbered(s.path, "char", n++);
            for (gatt_descriptor& d : c.descriptors) {
                d.uuid = lower(d.uuid);
                if (d.path.empty())
                    d.path = numbered(c.path, "desc", n++);
            }
        }
    }
    sim_device d;
    d.info = device;
    d.database = std::move(database);
    d.sink = std::move(sink);
    state_->devices[device.path] = std::move(d);
    event e;
    e.what = event::kind::device_added;
    e.device = device;
    state_->thread.post_event(e);
    // The returned copy carries the path in use, which the caller needs when it was generated
    // here. Generated attribute paths can be read back through database().
    return device;
}

bool sim_backend::drop_device(const std::string& device_path) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto found = state_->devices.find(device_path);
    if (found == state_->devices.end())
        return false;
    // Filled in before the erase, which invalidates the iterator. The event shows the device
    // unconnected and unpaired, and no separate device_changed is posted for the lost link.
    // Erasing also releases the notify listeners, so their queued values are discarded.
    event e;
    e.what = event::kind::device_removed;
    e.device = found->second.info;
    e.device.connected = false;
    e.device.paired = false;
    state_->devices.erase(found);
    state_->thread.post_event(e);
    return true;
}

bool sim_backend::set_paired(const std::string& device_path, bool paired) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto found = state_->devices.find(device_path);
    if (found == state_->devices.end())
        return false;
    if (found->second.info.paired != paired) {
        found->second.info.paired = paired;
        // Losing the pairing also ends the link. Unpairing a connected device posts two
        // device_changed events, both already showing it unpaired and unconnected; an unconnected
        // one posts a single event.
        if (!paired)
            state_->set_connected_locked(found->second, false);
        event e;
        e.what = event::kind::device_changed;
        e.device = found->second.info;
        state_->thread.post_event(e);
    }
    return true;
}

bool sim_backend::set_connected(const std::string& device_path, bool connected) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto found = state_->devices.find(device_path);
    if (found == state_->devices.end())
        return false;
    // Only coming up depends on the radio; a link can be dropped at any time. False means an
    // unknown device or a radio that is off, while true is also returned when nothing had to
    // change.
    if (connected) {
        const auto radio = state_->radios.find(found->second.info.radio_path);
        if (radio == state_->radios.end() || !radio->second.info.powered)
            return false;
    }
    state_->set_connected_locked(found->second, connected);
    return true;
}

std::optional<device_info> sim_backend::device_for_hid_path(const std::string& hid_path) const {
    if (hid_path.size() > max_hid_path_length) {
        OMBI_BT_LOG(kit::LOG_LEVEL_WARNING, "HID path of %zu bytes refused", hid_path.size());
        return std::nullopt;
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->available)
        return std::nullopt;
    for (const auto& entry : state_->devices) {
        const std::string& node = entry.second.hid_node;
        // Devices without a node are skipped, since an empty prefix would match every path. A path
        // shorter than the node fails the comparison, so the index below stays in range. For node
        // "hid0", the paths "hid0" and "hid0#2" match and "hid01" does not.
        if (node.empty() || hid_path.compare(0, node.size(), node) != 0)
            continue;
        // The node itself or one of its collections, never a longer sibling's name.
        if (hid_path.size() == node.size() || hid_path[node.size()] == '#')
            return entry.second.info;
    }
    return std::nullopt;
}

// An empty path takes the node away again, and device_for_hid_path() then no longer finds the
// device.
bool sim_backend::set_hid_node(const std::string& device_path, std::string hid_device_path) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto found = state_->devices.find(device_path);
    if (found == state_->devices.end())
        return false;
    found->second.hid_node = std::move(hid_device_path);
    return true;
}

std::vector<gatt_service> sim_backend::database(const std::string& device_path) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto found = state_->devices.find(device_path);
    return found == state_->devices.end() ? std::vector<gatt_service>{} : found->second.database;
}

bool sim_backend::notify(const std::string& characteristic_path, const bytes& value) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->available)
        return false;
    const auto at = state_->find(characteristic_path);
    if (!at.device || at.descriptor)
        return false;
    // No entry means nobody listens, and the value is then neither stored nor sent. The link needs
    // no check of its own, because entries do not outlive it.
    auto found = at.device->notifying.find(characteristic_path);
    if (found == at.device->notifying.end())
        return false;
    std::weak_ptr<notify_listener> weak = found->second;
    // Stored before the job is queued, so a listener that reads the characteristic from its
    // callback finds this value or a newer one.
    state_->values[characteristic_path] = value;
    state_->thread.post([weak, value] {
        // Gone when notifications were turned off before the value came through.
        if (auto call = weak.lock())
            (*call)(value);
    });
    return true;
}

// Changes what a read returns and nothing more: no listener is told, and the device need not be
// connected. Descriptors are accepted as well as characteristics.
bool sim_backend::set_value(const std::string& attribute_path, bytes value) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->find(attribute_path).device)
        return false;
    state_->values[attribute_path] = std::move(value);
    return true;
}

// Posts one event for every scanning radio whose filter matches, each carrying that radio's path.
// Returns true when at least one was posted.
bool sim_backend::advertise(advertisement adv) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->available)
        return false;
    adv.local_name = valid_utf8(adv.local_name);
    for (std::string& uuid : adv.service_uuids)
        uuid = lower(uuid);
    bool seen = false;
    for (const auto& entry : state_->radios) {
        const sim_radio& r = entry.second;
        if (!r.scanning)
            continue;
        // One shared UUID is enough: a filter of "180f" and "1812" lets through an advertisement
        // listing only "1812". An advertisement without service UUIDs passes only an empty filter.
        bool matches = r.filter.empty();
        for (const std::string& wanted : r.filter)
            if (std::find(adv.service_uuids.begin(), adv.service_uuids.end(), wanted) !=
                adv.service_uuids.end())
                matches = true;
        if (!matches)
            continue;
        event e;
        e.what = event::kind::advertisement;
        e.adv = adv;
        e.adv.radio_path = r.info.path;
        state_->thread.post_event(e);
        seen = true;
    }
    return seen;
}

// Counts both switching on and switching off, over all links so far. A lost link adds nothing, but
// starting again after a reconnect does. A path never written gives 0.
int sim_backend::cccd_writes(const std::string& characteristic_path) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto found = state_->cccd_writes.find(characteristic_path);
    return found == state_->cccd_writes.end() ? 0 : found->second;
}

} // namespace ombi::platform::bt
