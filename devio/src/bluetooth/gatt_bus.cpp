/*
 * Finds the connected Bluetooth LE interfaces that offer one service UUID, lists them as devices
 * and reports their coming and going. The first listing or plug subscription starts the bus: it
 * watches the backend, then seeds m_present with what is already there. Backend events and failed
 * connection checks end in an insert into or erase from that set, and only a call that changes it
 * produces onPlug or onUnplug. The bus also keeps weak references to open links, so that a loss
 * can mark them closed under their holders.
 */
#include "devio/bluetooth/gatt_bus.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

#include "devio/bluetooth/gatt_device.h"
#include "devio/log/xlog.h"
#include "devio/runtime/last_error.h"
#include "ombi/platform/bluetooth.h"

#define BUS_LOG(level, ...) xlog_print(xlog_default_tag, level, __PRETTY_FUNCTION__, __VA_ARGS__)

namespace devio {

namespace bt = ombi::platform::bt;

namespace {

bool is_uuid_node(const std::string& node) {
    return node.size() == 12 && std::all_of(node.begin(), node.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
           });
}

} // namespace

std::shared_ptr<GattBus> GattBus::create(GattContext context) {
    return std::shared_ptr<GattBus>(new GattBus(std::move(context)));
}

// Does not subscribe to the backend: weak_from_this yields nothing yet inside a constructor, so
// that waits for lazyStart. With an ill-formed node, say 11 digits, m_service_uuid stays empty and
// qualifies turns down every device.
GattBus::GattBus(GattContext context) : m_context(std::move(context)) {
    BUS_LOG(xlog_level_info, "GattBus constructor");
    set_executor(m_context.jobs);
    if (is_uuid_node(m_context.uuid_node))
        m_service_uuid = bt::vexil_uuid("00010000", m_context.uuid_node);
    else
        BUS_LOG(xlog_level_error,
                "GattBus GATT UUID node is not 12 hexadecimal digits (%zu characters), no "
                "interface will match",
                m_context.uuid_node.size());
}

GattBus::~GattBus() {
    BUS_LOG(xlog_level_info, "GattBus::~GattBus enter");
    close();
    BUS_LOG(xlog_level_info, "GattBus::~GattBus exit");
}

void GattBus::close() {
    std::uint64_t watch = 0;
    {
        std::lock_guard<std::mutex> lock(m_start_mutex);
        m_closed = true;
        // Taking the id out under the lock leaves zero behind, so a second close, such as the
        // destructor's after an explicit one, does not unsubscribe twice.
        std::swap(watch, m_watch);
    }
    // The listener holds the bus only weakly; unsubscribing waits for a call in flight.
    if (watch != 0 && m_context.backend)
        m_context.backend->unsubscribe(watch);
}

// Starts the bus once; callers that arrive meanwhile wait on m_start_mutex and then find m_started
// set. A refused start leaves m_started false and the reason in the last error, so a later call
// makes the checks again.
bool GattBus::lazyStart() {
    BUS_LOG(xlog_level_info, "GattBus::lazyStart enter");
    std::lock_guard<std::mutex> lock(m_start_mutex);
    if (m_started) {
        BUS_LOG(xlog_level_info, "GattBus::lazyStart exit, already started");
        return true;
    }
    if (m_closed) {
        BUS_LOG(xlog_level_info, "GattBus::lazyStart exit, closed");
        set_last_error(ErrorCode::ShuttingDown, "the GATT bus is closed", 0);
        return false;
    }
    BUS_LOG(xlog_level_info, "GattBus::lazyStart performing startup");
    if (!m_context.backend) {
        BUS_LOG(xlog_level_warning, "GattBus::lazyStart no Bluetooth backend");
        set_last_error(ErrorCode::ShuttingDown, "no Bluetooth backend", 0);
        return false;
    }
    // Watching first, then the interfaces present now: an interface that comes in between is
    // announced once, by its event, and taken into the known set either way.
    std::weak_ptr<GattBus> weak = weak_from_this();
    m_watch = m_context.backend->subscribe([weak](const bt::event& change) {
        if (auto self = weak.lock())
            self->processDeviceChange(change);
    });
    {
        // The backend is queried before m_present_mutex is taken, because an event handled at the
        // same time needs that mutex too. Paths found here are recorded without an onPlug; they
        // are learnt through devices.
        const std::vector<std::string> present = find_interfaces();
        std::lock_guard<std::mutex> plock(m_present_mutex);
        m_present.insert(present.begin(), present.end());
    }
    if (m_watch == 0)
        BUS_LOG(xlog_level_warning, "GattBus could not watch the backend, no plug events");
    m_started = true;
    return true;
}

// A failed start does not reach the subscriber: the result of lazyStart is dropped and an
// exception is only logged.
void GattBus::on_subscribe(Subscriber<IIHardwareBus::PlugUnplug>* s) {
    BUS_LOG(xlog_level_info, "GattBus::on_subscribe enter");
    try {
        lazyStart();
    } catch (const std::exception& e) {
        BUS_LOG(xlog_level_warning, "GattBus::on_subscribe exception: %s", e.what());
    }
    BUS_LOG(xlog_level_info, "GattBus::on_subscribe exit");
}

// Connection and pairing are part of the test, so the same device may pass at one event and fail
// at the next; processDeviceChange turns that difference into a plug or an unplug.
bool GattBus::qualifies(const bt::device_info& device) const {
    if (m_service_uuid.empty() || device.link != bt::transport::le || !device.paired ||
        !device.connected)
        return false;
    return std::find(device.service_uuids.begin(), device.service_uuids.end(), m_service_uuid) !=
           device.service_uuids.end();
}

std::vector<std::string> GattBus::find_interfaces() {
    BUS_LOG(xlog_level_info, "Bluetooth - find_interfaces GUID_VXLGATT");
    std::vector<std::string> paths;
    if (m_context.backend) {
        for (const bt::device_info& device : m_context.backend->devices())
            if (qualifies(device))
                paths.push_back(device.path);
    }
    BUS_LOG(xlog_level_info, "Bluetooth - find_interfaces exit (found %zu)", paths.size());
    return paths;
}

// Gives each qualifying path a new GattDevice and lists it only if a trial open succeeds. For an
// empty result the last error tells the cases apart: Success when nothing usable was found,
// otherwise why the start or the listing failed.
std::vector<std::shared_ptr<IHardwareDevice>> GattBus::devices() {
    BUS_LOG(xlog_level_info, "GattBus::devices enter");
    std::vector<std::shared_ptr<IHardwareDevice>> list;
    if (!lazyStart())
        return list;
    try {
        std::shared_ptr<GattBus> self = shared_from_this();
        for (const std::string& path : find_interfaces()) {
            auto device = std::make_shared<GattDevice>(self, path);
            if (device->open()) {
                // The probe releases its link at once, but the device keeps the GATT details it
                // read, so the caller's first open need not read them again.
                device->close();
                list.push_back(device);
                BUS_LOG(xlog_level_info, "GattBus::EnumerateInterfaces adding device to list");
            } else {
                BUS_LOG(xlog_level_info,
                        "GattBus::EnumerateInterfaces ignoring device it could not open");
            }
        }
    } catch (const DevioException& e) {
        set_last_error(e.info().code(), e.info().detail(), e.info().sys());
        BUS_LOG(xlog_level_warning, "GattBus::devices exception");
        return {};
    }
    if (list.empty())
        set_last_error(ErrorCode::Success);
    BUS_LOG(xlog_level_info, "GattBus::devices exit, returning %zu devices", list.size());
    return list;
}

void GattBus::processDeviceChange(const bt::event& change) {
    switch (change.what) {
    case bt::event::kind::device_added:
    case bt::event::kind::device_changed: {
        // The mutex is held for the lookup only, since arrival and removal lock it themselves.
        // Example: a known device sends device_changed with connected false, so was is true, now
        // is false, and removal runs; with both equal nothing happens.
        bool was = false;
        {
            std::lock_guard<std::mutex> lock(m_present_mutex);
            was = m_present.count(change.device.path) != 0;
        }
        const bool now = qualifies(change.device);
        if (now && !was)
            arrival(change.device.path);
        else if (!now && was)
            removal(change.device.path);
        break;
    }
    case bt::event::kind::device_removed: removal(change.device.path); break;
    case bt::event::kind::radio_removed:
    case bt::event::kind::radio_changed: {
        // A radio that goes or is switched off takes its links along; whatever the backend
        // no longer finds present is gone.
        const std::vector<std::string> present = find_interfaces();
        // Collected first and removed afterwards, because removal locks m_present_mutex again and
        // changes m_present. With A and B known and only B still found, gone holds just A.
        std::vector<std::string> gone;
        {
            std::lock_guard<std::mutex> lock(m_present_mutex);
            for (const std::string& path : m_present)
                if (std::find(present.begin(), present.end(), path) == present.end())
                    gone.push_back(path);
        }
        for (const std::string& path : gone)
            removal(path);
        break;
    }
    default: break;
    }
}

void GattBus::arrival(const std::string& path) {
    BUS_LOG(xlog_level_info, "GattBus::processDeviceChange DBT_DEVICEARRIVAL");
    std::shared_ptr<GattBus> self = weak_from_this().lock();
    if (!self)
        return;
    {
        std::lock_guard<std::mutex> lock(m_present_mutex);
        // The insert decides who announces: if the seeding or another event recorded the path
        // first, this one stays silent.
        if (!m_present.insert(path).second)
            return;
    }
    auto device = std::make_shared<GattDevice>(self, path);
    BUS_LOG(xlog_level_info, "GattBus::processDeviceChange arrive producing onPlug event");
    std::shared_ptr<IHardwareDevice> plugged = device;
    produce([plugged](IIHardwareBus::PlugUnplug* s) { s->onPlug(plugged); },
            "GattBus::PlugUnplug::onPlug");
}

void GattBus::removal(const std::string& path) {
    BUS_LOG(xlog_level_info, "GattBus::processDeviceChange DBT_DEVICEREMOVECOMPLETE");
    // Links go first, so a write on a device still open already fails with FileHandleClosed when
    // subscribers hear of the unplug.
    close_links(path);
    forget_and_unplug(path, "GattBus::processDeviceChange remove producing onUnplug event");
}

// Returns true only for the call that took the path out of m_present, so a second report of the
// same loss is silent. The device passed to onUnplug is a new object; subscribers have to match it
// to theirs by path.
bool GattBus::forget_and_unplug(const std::string& path, const char* why) {
    std::shared_ptr<GattBus> self = weak_from_this().lock();
    if (!self)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_present_mutex);
        if (m_present.erase(path) == 0)
            return false;
    }
    auto device = std::make_shared<GattDevice>(self, path);
    BUS_LOG(xlog_level_info, "%s", why);
    std::shared_ptr<IHardwareDevice> unplugged = device;
    produce([unplugged](IIHardwareBus::PlugUnplug* s) { s->onUnplug(unplugged); },
            "GattBus::PlugUnplug::onUnplug");
    return true;
}

// Runs a whole listing with a trial open of the qualifying devices, so a device that is connected
// but cannot be opened counts as lost too.
bool GattBus::verify_device_exists(const std::string& path) {
    for (const std::shared_ptr<IHardwareDevice>& device : devices()) {
        if (device->path() == path) {
            BUS_LOG(xlog_level_info, "GattBus::verify_device_exists - device is present: %s",
                    path.c_str());
            return true;
        }
    }
    BUS_LOG(xlog_level_info, "GattBus::verify_device_exists - device was lost: %s", path.c_str());
    read_failed_with_disconnect_error(path);
    return false;
}

void GattBus::read_failed_with_disconnect_error(const std::string& path) {
    close_links(path);
    // The backend's own event for the same loss may come before or after this: whichever
    // comes first announces it.
    forget_and_unplug(path, "GattBus::read_failed_with_disconnect_error producing onUnPlug event");
}

// Works only after lazyStart has completed, so a GattDevice cannot open on a bus that has not been
// started.
std::shared_ptr<GattLink> GattBus::track_link(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(m_start_mutex);
        if (!m_started) {
            set_last_error(ErrorCode::ShuttingDown, "GATT bus not started", 0);
            return nullptr;
        }
    }
    // Only the caller gets a strong reference. A holder that drops it without untracking leaves an
    // expired entry, which the next call clears out.
    auto link = std::make_shared<GattLink>(path);
    std::lock_guard<std::mutex> lock(m_links_mutex);
    m_links.erase(std::remove_if(m_links.begin(), m_links.end(),
                                 [](const std::weak_ptr<GattLink>& w) { return w.expired(); }),
                  m_links.end());
    m_links.push_back(link);
    return link;
}

void GattBus::untrack_link(const std::shared_ptr<GattLink>& link) {
    if (!link)
        return;
    link->open = false;
    std::lock_guard<std::mutex> lock(m_links_mutex);
    m_links.erase(std::remove_if(m_links.begin(), m_links.end(),
                                 [&](const std::weak_ptr<GattLink>& w) {
                                     auto l = w.lock();
                                     return !l || l == link;
                                 }),
                  m_links.end());
}

bool GattBus::verify_link_open(const std::shared_ptr<GattLink>& link) const {
    std::lock_guard<std::mutex> lock(m_links_mutex);
    return link && link->open.load();
}

// Links marked closed can still sit in m_links until their device lets go, so the size of the list
// would count too many.
std::size_t GattBus::tracked_links() const {
    std::lock_guard<std::mutex> lock(m_links_mutex);
    return static_cast<std::size_t>(
        std::count_if(m_links.begin(), m_links.end(), [](const std::weak_ptr<GattLink>& w) {
            auto l = w.lock();
            return l && l->open.load();
        }));
}

// Several objects can hold links to one path, for instance a probe beside the device in use, and
// all of them are marked. The entries stay in the list until untracked.
void GattBus::close_links(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_links_mutex);
    for (const std::weak_ptr<GattLink>& w : m_links)
        if (auto l = w.lock(); l && l->path == path) {
            BUS_LOG(xlog_level_info, "GattBus closing the tracked link of %s", path.c_str());
            l->open = false;
        }
}

} // namespace devio
