/*
 * Opens one GATT interface and carries reports over it: written reports are framed into
 * characteristic values, and notified values come back as read events. Opening checks the
 * connection, reads the GATT database once per object, registers a link with the bus and, if reads
 * are wanted, turns notifications on; write opens on demand and sees to notifications before it
 * sends. The backend answers asynchronously, and the helpers at the top turn each answer into a
 * bounded wait. Functions ending in _locked expect m_mutex to be held, and closing hands the
 * callback gate back so it can be shut after the unlock.
 */
#include "devio/bluetooth/gatt_device.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <utility>

#include "devio/bluetooth/gatt_callback_gate.h"
#include "devio/bluetooth/gatt_framing.h"
#include "devio/bluetooth/le_device.h"
#include "devio/core/byte_text.h"
#include "devio/core/configuration.h"
#include "devio/core/device_manager_interface.h"
#include "devio/log/xlog.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/last_error.h"
#include "ombi/platform/bluetooth.h"

#define DEV_LOG(level, ...) xlog_print(xlog_default_tag, level, __PRETTY_FUNCTION__, __VA_ARGS__)

namespace devio {

namespace bt = ombi::platform::bt;

namespace {

// "-bt- 0x0 [R]: 02 1a ..." with the whole value only at debug level: after its first two
// bytes (the feature index with the function and software id, or the device index with the
// feature index) a value can carry what identifies the unit (serial number, unit id).
void log_traffic(const char* function, const char* direction, const std::vector<Byte>& value) {
    // At info level the bytes 02 1a 00 05 are logged as the first two and an ellipsis, at debug
    // level in full; with neither level wanted no text is built.
    constexpr std::size_t routing_bytes = 2;
    const bool whole = xlog_level_wanted(xlog_level_debug);
    if (!whole && !xlog_level_wanted(xlog_level_info))
        return;
    std::string text =
        bytes_to_string(value.data(), whole ? value.size() : std::min(value.size(), routing_bytes));
    if (!whole && value.size() > routing_bytes)
        text += " ...";
    xlog_print(xlog_default_tag, whole ? xlog_level_debug : xlog_level_info, function,
               "-bt- 0x%x [%s]: %s", 0, direction, text.c_str());
}

constexpr const char* k_sig_base = "-0000-1000-8000-00805f9b34fb";
const std::string k_device_information = std::string("0000180a") + k_sig_base;
const std::string k_pnp_id = std::string("00002a50") + k_sig_base;

// The backend answers on its own thread; the caller waits here, for a bounded time.
template <class T>
struct answer {
    // The waiting caller and the backend's callback own the box jointly, so an answer that comes
    // after the caller gave up still has somewhere to go and is dropped with the box. done is kept
    // under the mutex, so an answer that comes before the wait begins is not missed.
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    bt::result result;
    T value{};
};

// Waits until done is set or answer_timeout has passed. On a timeout the result is status::failed
// and the caller's value is left as it was; otherwise the value is moved out whatever the result
// says, so callers must look at the result first.
template <class T>
bt::result await(const GattContext& c, const std::shared_ptr<answer<T>>& box, T* value) {
    std::unique_lock<std::mutex> lock(box->mutex);
    if (!c.clock->wait_for(lock, box->ready, c.answer_timeout, [&] { return box->done; }))
        return bt::result::failure(bt::status::failed,
                                   "no answer of the backend within " +
                                       std::to_string(c.answer_timeout.count()) + " ms");
    if (value)
        *value = std::move(box->value);
    return box->result;
}

// For backend calls that report only a result; the int in the box is not used. call runs within
// this function, so callers may capture locals by reference in it, but the callback passed to it
// can outlive the wait and holds only the box.
bt::result call_done(const GattContext& c, const std::function<void(bt::done_callback)>& call) {
    auto box = std::make_shared<answer<int>>();
    call([box](const bt::result& r) {
        std::lock_guard<std::mutex> lock(box->mutex);
        box->result = r;
        box->done = true;
        box->ready.notify_all();
    });
    return await<int>(c, box, nullptr);
}

bt::result read_value(const GattContext& c, const std::string& path, bt::bytes& out) {
    auto box = std::make_shared<answer<bt::bytes>>();
    c.backend->read_value(path, [box](const bt::result& r, const bt::bytes& v) {
        std::lock_guard<std::mutex> lock(box->mutex);
        box->result = r;
        box->value = v;
        box->done = true;
        box->ready.notify_all();
    });
    return await(c, box, &out);
}

bt::result services(const GattContext& c, const std::string& path,
                    std::vector<bt::gatt_service>& out) {
    auto box = std::make_shared<answer<std::vector<bt::gatt_service>>>();
    c.backend->gatt_services(path,
                             [box](const bt::result& r, const std::vector<bt::gatt_service>& list) {
                                 std::lock_guard<std::mutex> lock(box->mutex);
                                 box->result = r;
                                 box->value = list;
                                 box->done = true;
                                 box->ready.notify_all();
                             });
    return await(c, box, &out);
}

// "0x180a" for a UUID of the Bluetooth base, "GUID_VXLGATT" for the Vexil service class (and
// the fixed-length characteristic, which shares it), else the UUID itself.
std::string uuid_name(const std::string& uuid, const std::string& vexil_service) {
    if (!vexil_service.empty() && uuid == vexil_service)
        return "GUID_VXLGATT";
    // The base tail starts at index 8, so 0000180a followed by it gives 0x180a. A UUID on the same
    // base whose first four digits are not 0000 does not fit the short form and is returned whole.
    if (uuid.size() == 36 && uuid.compare(8, std::string::npos, k_sig_base) == 0 &&
        uuid.compare(0, 4, "0000") == 0)
        return "0x" + uuid.substr(4, 4);
    return uuid;
}

// Lists the set bits in table order, each with a trailing blank: 0x12 gives R and N, 0x0c gives W
// before WWR.
std::string flag_text(std::uint32_t properties) {
    static const struct {
        std::uint32_t bit;
        const char* text;
    } flags[] = {{0x01, "B "},  {0x02, "R "}, {0x08, "W "}, {0x04, "WWR "},
                 {0x40, "SW "}, {0x10, "N "}, {0x20, "I "}, {0x80, "E "}};
    std::string text;
    for (const auto& f : flags)
        if (properties & f.bit)
            text += f.text;
    return text;
}

const char* text_of(const bt::result& r) {
    return r.text.c_str();
}

} // namespace

// What open_gatt chose from the database. It survives close, so that reopening the same object
// does not read the database again; characteristics keep the order in which they were found.
struct GattDevice::Kept {
    std::vector<bt::gatt_characteristic> characteristics;
    std::vector<bt::gatt_descriptor> cccds;
};

GattDevice::GattDevice(const std::shared_ptr<GattBus>& bus, std::string path)
    : m_bus(bus), m_filepath(std::move(path)), m_kept(std::make_unique<Kept>()) {
    if (bus)
        m_context = bus->context();
    set_executor(m_context.jobs);
    DEV_LOG(xlog_level_info, "GattDevice constructor");
    if (auto manager = m_context.manager.lock())
        m_disable_cccd = manager->config_get(BleDisableCccd);
}

GattDevice::~GattDevice() {
    DEV_LOG(xlog_level_info, "GattDevice::~GattDevice enter");
    // Set before the lock is taken, so an open that gets in afterwards is refused.
    m_destructed = true;
    std::shared_ptr<GattCallbackGate> gate;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        gate = close_locked();
    }
    if (gate)
        gate->close();
    DEV_LOG(xlog_level_info, "GattDevice::~GattDevice exit");
}

// Looks the path up in the backend's current list; a path it does not list counts as not
// connected. open_locked calls this with m_mutex held, so it must not lock that mutex.
bool GattDevice::connected() {
    if (!m_context.backend)
        return false;
    for (const bt::device_info& d : m_context.backend->devices())
        if (d.path == m_filepath)
            return d.connected;
    return false;
}

bool GattDevice::is_open() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open;
}

std::weak_ptr<IHardwareBus> GattDevice::bus() {
    return m_bus.lock();
}

future<std::string> GattDevice::product_name_async() {
    return make_ready_future(product_name());
}

bool GattDevice::open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return open_locked();
}

// Does nothing when the device is already open. Once m_open is set, a step that fails ends in
// fail, which gives up the link, the notifications and m_open again; a GATT database already read
// is kept for the next try.
bool GattDevice::open_locked() {
    if (m_destructed) {
        DEV_LOG(xlog_level_info, "GattDevice::open enter/exit (false, already destructed)");
        return false;
    }
    // The backend is not asked again here. A link lost since the open is noticed by write through
    // verify_link_open.
    if (m_open) {
        DEV_LOG(xlog_level_info, "GattDevice::open exit (true, already open)");
        return true;
    }
    DEV_LOG(xlog_level_info, "GattDevice::open enter");
    if (m_filepath.empty()) {
        set_last_error(ErrorCode::DevicePathEmpty);
        DEV_LOG(xlog_level_info, "GattDevice::open exit (false, no m_filepath)");
        return false;
    }
    DEV_LOG(xlog_level_info, "Opening device '%s'", m_filepath.c_str());
    // What opening the interface comes to here: the backend has the device, connected.
    if (!connected()) {
        set_last_error(ErrorCode::FailedToOpenDevice, "no connected Bluetooth device", 0);
        DEV_LOG(xlog_level_info, "GattDevice::open exit (false, no connected device %s)",
                m_filepath.c_str());
        return false;
    }
    m_open = true;
    auto fail = [this]() {
        // The failure's error stands across the clean-up.
        const ErrorInfo why = get_last_error();
        if (auto gate = close_locked())
            gate->close();
        set_last_error(why.code(), why.detail(), why.sys());
        return false;
    };
    if (m_gatt_read) {
        DEV_LOG(xlog_level_info, "GattDevice::open already got GATT info");
    } else {
        DEV_LOG(xlog_level_info, "GattDevice::open getting GATT info");
        if (!open_gatt()) {
            DEV_LOG(xlog_level_info, "GattDevice::open exit (false, open_gatt error)");
            return fail();
        }
        // Set only after success, so a failed read is repeated by the next open.
        m_gatt_read = true;
    }
    std::shared_ptr<GattBus> bus = m_bus.lock();
    if (!bus) {
        DEV_LOG(xlog_level_info, "GattDevice::open could not lock bus to register handle");
        set_last_error(ErrorCode::ShuttingDown);
        return fail();
    }
    m_handle = bus->track_link(m_filepath);
    if (!m_handle) {
        DEV_LOG(xlog_level_info,
                "GattDevice::open exit (false, could not register device notification)");
        return fail();
    }
    // A read subscription made while the device was closed takes effect here. It needs the
    // characteristics chosen by open_gatt, so it cannot come earlier.
    if (m_reads_wanted && !read_register_locked()) {
        DEV_LOG(xlog_level_info,
                "GattDevice::open exit (false, could not register for read events)");
        return fail();
    }
    DEV_LOG(xlog_level_info, "GattDevice::open opened dev=%s", m_filepath.c_str());
    DEV_LOG(xlog_level_info, "GattDevice::open exit (true)");
    return true;
}

// Logs the whole database and keeps the Vexil I/O characteristics with their CCCDs. A new Kept
// discards what an earlier failed attempt had gathered. Each readable characteristic costs a wait
// of up to answer_timeout, spent with m_mutex held.
bool GattDevice::open_gatt() {
    m_kept = std::make_unique<Kept>();
    m_fixed_length = false;
    // A node of any other length leaves both UUIDs empty, and the tests for empty below then keep
    // every characteristic from matching, even one with an empty UUID.
    const std::string service_class = m_context.uuid_node.size() == 12
                                          ? bt::vexil_uuid("00010000", m_context.uuid_node)
                                          : std::string();
    const std::string fixed_io = service_class;
    const std::string variable_io = m_context.uuid_node.size() == 12
                                        ? bt::vexil_uuid("00010001", m_context.uuid_node)
                                        : std::string();
    std::vector<bt::gatt_service> database;
    const bt::result listed = services(m_context, m_filepath, database);
    // Not returned as an error here: the list is then empty and the check at the end reports the
    // failure.
    if (!listed.ok()) {
        DEV_LOG(xlog_level_info, "GATT     interface has no services (%s)", text_of(listed));
    } else {
        DEV_LOG(xlog_level_info, "GATT     interface has %zu services", database.size());
    }
    for (const bt::gatt_service& service : database) {
        DEV_LOG(xlog_level_info, "GATT     service %s",
                uuid_name(service.uuid, service_class).c_str());
        DEV_LOG(xlog_level_info, "GATT         has %zu characteristics",
                service.characteristics.size());
        for (const bt::gatt_characteristic& ch : service.characteristics) {
            DEV_LOG(xlog_level_info, "GATT         characteristic %s flags=%s",
                    uuid_name(ch.uuid, service_class).c_str(), flag_text(ch.properties).c_str());
            bool kept = false;
            if (service.uuid == service_class && !fixed_io.empty() && ch.uuid == fixed_io) {
                DEV_LOG(xlog_level_info, "GATT             will use this characteristic is VXL "
                                         "GATT I/O (fixed length)");
                m_kept->characteristics.push_back(ch);
                m_fixed_length = true;
                kept = true;
            } else if (service.uuid == service_class && !variable_io.empty() &&
                       ch.uuid == variable_io) {
                DEV_LOG(xlog_level_info, "GATT             will use this characteristic is VXL "
                                         "GATT I/O (variable length)");
                m_kept->characteristics.push_back(ch);
                kept = true;
            }
            // A failed read is only logged, since the choice of I/O characteristics does not
            // depend on values.
            if (ch.properties & bt::PROPERTY_READ) {
                bt::bytes value;
                const bt::result read = read_value(m_context, ch.path, value);
                if (!read.ok()) {
                    DEV_LOG(xlog_level_info, "GATT             has no characteristic value (%s)",
                            text_of(read));
                } else {
                    // The device information service holds the serial number: the value
                    // itself is for the debug level only.
                    if (xlog_level_wanted(xlog_level_debug))
                        DEV_LOG(xlog_level_debug,
                                "GATT             has %zu byte characteristics value %s",
                                value.size(), bytes_to_hex(value).c_str());
                    else
                        DEV_LOG(xlog_level_info,
                                "GATT             has %zu byte characteristics value",
                                value.size());
                    if (service.uuid == k_device_information && ch.uuid == k_pnp_id) {
                        // Too short a value is refused there, and the product id stays 0.
                        if (const std::optional<int> pid = pnpIdProductId(value)) {
                            // Little-endian, as every GATT number.
                            const int vid = value[1] | (value[2] << 8);
                            DEV_LOG(xlog_level_info, "vid is %04x and pid is %04x", vid, *pid);
                            m_pid = *pid;
                        }
                    }
                }
            }
            DEV_LOG(xlog_level_info, "GATT             has %zu descriptors", ch.descriptors.size());
            for (const bt::gatt_descriptor& d : ch.descriptors) {
                DEV_LOG(xlog_level_info, "GATT             descriptor %s",
                        uuid_name(d.uuid, service_class).c_str());
                // Descriptors of other characteristics do not count, or a CCCD of an unrelated
                // service would satisfy the check below.
                if (kept && d.uuid == bt::cccd_uuid) {
                    DEV_LOG(xlog_level_info,
                            "GATT                     will use this descriptor to enable VXL GATT");
                    m_kept->cccds.push_back(d);
                }
            }
        }
    }
    // Both are needed: a characteristic to write to and a CCCD to have answers notified. One CCCD
    // among the kept characteristics is enough.
    if (m_kept->characteristics.empty() || m_kept->cccds.empty()) {
        set_last_error(ErrorCode::Failure, "no Vexil I/O characteristic with a CCCD", 0);
        return false;
    }
    return true;
}

// Turns notifications on for the kept characteristics that have a CCCD, waiting for one answer
// before asking for the next. The listeners of one round share a new gate, so closing it cuts off
// that round and no other.
bool GattDevice::start_notifications_locked() {
    auto gate = std::make_shared<GattCallbackGate>();
    std::weak_ptr<GattDevice> weak = weak_from_this();
    for (const bt::gatt_characteristic& ch : m_kept->characteristics) {
        if (!ch.cccd())
            continue;
        const bt::result r = call_done(m_context, [&](bt::done_callback done) {
            m_context.backend->start_notify(
                ch.path,
                [gate, weak](const bt::bytes& value) {
                    // The listener owns the gate but not the device, so the backend's hold on it
                    // does not keep the device alive; a value that comes after the device's end is
                    // dropped.
                    gate->run([&] {
                        if (auto self = weak.lock())
                            self->gatt_event(value);
                    });
                },
                std::move(done));
        });
        if (!r.ok()) {
            DEV_LOG(xlog_level_info, "GATT                     error setting notify (%s)",
                    text_of(r));
            set_last_error(ErrorCode::Failure, "start_notify failed", 0);
            // What was turned on so far is turned off again at close.
            if (m_gate)
                m_gate->close();
            m_gate = gate;
            // Set in spite of the failure, because read_unregister_locked calls stop_notify only
            // while it is true.
            m_notifying = true;
            return false;
        }
        DEV_LOG(xlog_level_info, "GATT                     enabled notifications for %s",
                ch.path.c_str());
    }
    // A listener replaced in the backend still holds the old gate: shut it.
    if (m_gate)
        m_gate->close();
    m_gate = gate;
    m_notifying = true;
    return true;
}

// Returns the gate still open; the caller has to close it, or values already on their way could
// still reach gatt_event.
std::shared_ptr<GattCallbackGate> GattDevice::read_unregister_locked() {
    DEV_LOG(xlog_level_info, "GattDevice::read_unregister enter");
    // Only what this object turned on: another object of the same interface (a probe of a
    // listing) must not switch off the notifications of the one in use.
    if (m_notifying && m_context.backend) {
        for (const bt::gatt_characteristic& ch : m_kept->characteristics) {
            DEV_LOG(xlog_level_info, "GATT                     unregistering %s", ch.path.c_str());
            // Not waited for, unlike start_notify. The callback captures nothing, so it may run
            // after this object is gone.
            m_context.backend->stop_notify(ch.path, [](const bt::result& r) {
                if (!r.ok())
                    xlog_print(
                        xlog_default_tag, xlog_level_info, "devio::GattDevice::read_unregister",
                        "GATT                     error unregistering event (%s)", r.text.c_str());
            });
        }
    }
    m_notifying = false;
    m_read_registered = false;
    DEV_LOG(xlog_level_info, "GattDevice::read_unregister exit");
    return std::move(m_gate);
}

// Registers for reads once, until read_unregister_locked resets it. When a write has already
// turned notifications on, m_notifying spares a second round.
bool GattDevice::read_register_locked() {
    DEV_LOG(xlog_level_info, "GattDevice::read_register enter");
    if (!m_read_registered) {
        if (m_disable_cccd) {
            // Nothing is turned on: the configuration keeps the device's notifications off.
            m_read_registered = true;
        } else if (m_notifying || start_notifications_locked()) {
            // Turning notifications on wrote the CCCDs: the first write need not again.
            m_notify_enabled = true;
            m_read_registered = true;
        }
    }
    DEV_LOG(xlog_level_info, "GattDevice::read_register exit");
    return m_read_registered;
}

// Called for each write that gets past the link checks, but works only while m_notify_enabled is
// false: after an open without reads, or after verify_connection_following_timeout cleared it. In
// the second case m_notifying can still be true, and notifications are then stopped and started
// again.
bool GattDevice::read_enable_locked() {
    DEV_LOG(xlog_level_info, "GattDevice::read_enable enter");
    if (m_notify_enabled) {
        DEV_LOG(xlog_level_info,
                "GattDevice::read_enable exit true, all notifications already enabled");
        return true;
    }
    // Saved because read_unregister_locked clears it; otherwise a blocking write after a restart
    // would be refused although a reader is subscribed.
    const bool registered = m_read_registered;
    if (m_notifying) {
        // Stopped first, so that the backend writes the CCCDs afresh.
        if (auto gate = read_unregister_locked())
            gate->close();
    }
    m_read_registered = registered;
    // With the CCCD disabled nothing is started, yet m_notify_enabled is set below so that later
    // writes skip this. After a failed start it stays false and the next write tries again.
    if (!m_disable_cccd && !start_notifications_locked()) {
        set_last_error(ErrorCode::Failure, "BluetoothGATTSetDescriptorValue failed", 0);
        DEV_LOG(xlog_level_info, "GattDevice::read_enable exit");
        return false;
    }
    m_notify_enabled = true;
    DEV_LOG(xlog_level_info, "GattDevice::read_enable exit");
    return true;
}

void GattDevice::close() {
    std::shared_ptr<GattCallbackGate> gate;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        gate = close_locked();
    }
    if (gate)
        gate->close();
}

// Also the clean-up of a half-finished open, so each step copes with not having been reached: no
// handle, no gate, nothing notifying. m_kept and m_reads_wanted stay, so a later open reuses the
// database and resumes reads.
std::shared_ptr<GattCallbackGate> GattDevice::close_locked() {
    DEV_LOG(xlog_level_info, "GattDevice::close enter, dev=%s", m_filepath.c_str());
    m_notify_enabled = false;
    std::shared_ptr<GattCallbackGate> gate = read_unregister_locked();
    if (m_handle) {
        if (auto bus = m_bus.lock())
            bus->untrack_link(m_handle);
        m_handle.reset();
    }
    m_open = false;
    DEV_LOG(xlog_level_info, "GattDevice::close exit");
    return gate;
}

// The caller must have put the reason in the last error just before. It is copied first, so that
// producing the event cannot alter what the future carries. An event sent from here has an empty
// report.
future<void> GattDevice::fail_write(bool with_event) {
    const ErrorInfo why = get_last_error();
    if (with_event)
        Producer<IIHardwareDevice::Write>::produce(
            [code = why.code(), sys = why.sys()](IIHardwareDevice::Write* w) {
                w->onWrite({}, code, sys);
            },
            "GattDevice::Write::onWrite");
    return make_exceptional_future<void>(exception_for_error(why));
}

// Holds m_mutex from the checks to the backend's answer, so writes on one object go out one at a
// time. The answer is awaited whether or not blocking is set; that flag only adds the demand that
// reads are registered.
future<void> GattDevice::write(std::vector<Byte> report, bool blocking) {
    std::lock_guard<std::mutex> lock(m_mutex);
    DEV_LOG(xlog_level_info, "GattDevice::write enter");
    if (!open_locked()) {
        DEV_LOG(xlog_level_info, "GattDevice::write exit (false, open failed)");
        return fail_write(true);
    }
    if (!m_handle) {
        set_last_error(ErrorCode::InvalidDeviceHandle);
        DEV_LOG(xlog_level_info, "GattDevice::write exit (false, InvalidDeviceHandle)");
        return fail_write(true);
    }
    std::shared_ptr<GattBus> bus = m_bus.lock();
    // The bus may have closed the link on a removal while m_open is still true. Writes then keep
    // failing here until close and a new open.
    if (!bus || !bus->verify_link_open(m_handle)) {
        set_last_error(ErrorCode::FileHandleClosed);
        DEV_LOG(xlog_level_info, "GattDevice::write exit (false, FileHandleClosed)");
        return fail_write(true);
    }
    if (m_kept->characteristics.empty()) {
        set_last_error(ErrorCode::InvalidDeviceHandle);
        DEV_LOG(xlog_level_info,
                "GattDevice::write exit (false, InvalidDeviceHandle - no characteristics)");
        return fail_write(true);
    }
    // Comes before the report is framed and sent, so that notifications are on by the time the
    // device can answer.
    if (!read_enable_locked())
        return fail_write(false);
    if (m_disable_cccd) {
        set_last_error(ErrorCode::Abandoned);
        return fail_write(false);
    }
    const bool fixed = m_fixed_length;
    bluetooth::GattOutput framed = fixed ? bluetooth::fixedValueFromReport(report)
                                         : bluetooth::variableValueFromReport(report);
    if (framed.refused == ErrorCode::WriteTooShort) {
        set_last_error(ErrorCode::WriteTooShort);
        DEV_LOG(xlog_level_info, "GattDevice::write exit (false, WriteTooShort)");
        return fail_write(true);
    }
    if (!framed.ok()) {
        set_last_error(framed.refused);
        DEV_LOG(xlog_level_info, "GattDevice::write exit (false, WriteExceedsCollectionSize)");
        return fail_write(true);
    }
    // The enabling above turns notifications on but does not register reads; that takes a read
    // subscriber.
    if (blocking && !m_read_registered) {
        set_last_error(ErrorCode::CannotPerformWriteWithoutReadThreadRunning);
        DEV_LOG(xlog_level_info, "GattDevice::write dev=%s", m_filepath.c_str());
        DEV_LOG(xlog_level_info,
                "GattDevice::write exit (false, CannotPerformWriteWithoutReadThreadRunning)");
        return fail_write(true);
    }
    const bt::bytes value = std::move(framed.value);
    // From here on report is the form the framing gave back, and that is what onWrite subscribers
    // receive.
    report = std::move(framed.report);
    log_traffic(__PRETTY_FUNCTION__, "W", value);
    const std::string target = m_kept->characteristics.back().path;
    const bt::result r = call_done(m_context, [&](bt::done_callback done) {
        // A request is acknowledged by the device; a command is not, so for variable-length values
        // success does not show that the device got it.
        m_context.backend->write_value(target, value,
                                       fixed ? bt::write_type::request : bt::write_type::command,
                                       std::move(done));
    });
    ErrorCode code = ErrorCode::Success;
    if (!r.ok()) {
        DEV_LOG(xlog_level_info, "GATT write failed (%s)", text_of(r));
        // A timeout arrives here as status::failed and so becomes WriteError; only not_connected
        // is told apart.
        code = r.code == bt::status::not_connected
                   ? set_last_error(ErrorCode::NotConnected, "the device is not connected", 0)
                   : set_last_error(ErrorCode::WriteError, "GATT characteristic write failed", 0);
    }
    Producer<IIHardwareDevice::Write>::produce(
        [report, code](IIHardwareDevice::Write* w) { w->onWrite(report, code, 0); },
        "GattDevice::Write::onWrite");
    DEV_LOG(xlog_level_info, "GattDevice::write exit, ret=%d", code == ErrorCode::Success);
    if (code != ErrorCode::Success)
        return make_exceptional_future<void>(exception_for_error(get_last_error()));
    return make_ready_future();
}

// Runs in the backend's callback, through the gate. It must not take m_mutex: write holds that
// while it waits for an answer, and if the backend used one thread for both, the answer could not
// come before the wait timed out.
void GattDevice::gatt_event(const std::vector<Byte>& value) {
    if (xlog_level_wanted(xlog_level_debug))
        DEV_LOG(xlog_level_debug, "GATT event size=%zu value=%s", value.size(),
                bytes_to_hex(value).c_str());
    log_traffic(__PRETTY_FUNCTION__, "R", value);
    bluetooth::GattInput in =
        m_fixed_length ? bluetooth::reportFromFixedValue(value) : bluetooth::reportFromValue(value);
    Producer<IIHardwareDevice::Read>::produce(
        [report = std::move(in.report), length = in.length](IIHardwareDevice::Read* r) {
            r->onRead(report, 0, length);
        },
        "GattDevice::Read::onRead");
}

// Returns false only when the bus does not find the device, after closing its links and reporting
// the loss. With no bus left there is nothing to judge by and the answer is true.
bool GattDevice::verify_connection_following_timeout() {
    DEV_LOG(xlog_level_info, "GattDevice::verify_connection_following_timeout() enter");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Makes the next write stop and restart notifications. The lock is released before the bus
        // is asked, since its listing opens devices and can take long.
        m_notify_enabled = false;
    }
    std::shared_ptr<GattBus> bus = m_bus.lock();
    if (!bus) {
        DEV_LOG(xlog_level_info,
                "GattDevice::verify_connection_following_timeout could not lock bus");
        DEV_LOG(xlog_level_info,
                "GattDevice::verify_connection_following_timeout exit, returning true");
        return true;
    }
    if (bus->verify_device_exists(m_filepath)) {
        DEV_LOG(xlog_level_info,
                "GattDevice::verify_connection_following_timeout exit, returning true");
        return true;
    }
    DEV_LOG(xlog_level_warning,
            "GattDevice::verify_connection_following_timeout returning false (is a zombie)");
    return false;
}

void GattDevice::on_subscribe(Subscriber<IIHardwareDevice::Read>* s) {
    DEV_LOG(xlog_level_info, "GattDevice::on_subscribe enter");
    std::lock_guard<std::mutex> lock(m_mutex);
    // Remembered even if the device is closed, so that open_locked registers later. On an open
    // device registration happens at once, and a failure is only logged.
    m_reads_wanted = true;
    if (!m_open) {
        DEV_LOG(xlog_level_info, "GattDevice::on_subscribe exit, true");
        return;
    }
    DEV_LOG(xlog_level_info,
            "GattDevice::on_subscribe read, device is open so registering for reads");
    if (read_register_locked())
        DEV_LOG(xlog_level_info, "GattDevice::on_subscribe exit, true");
    else
        DEV_LOG(xlog_level_info,
                "GattDevice::on_subscribe exit (false, could not register for read events)");
}

void GattDevice::on_unsubscribe(Subscriber<IIHardwareDevice::Read>* s) {
    const int left = Producer<IIHardwareDevice::Read>::subscriber_count();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the wish for later opens is dropped; notifications that are on are not stopped here.
    // With other subscribers left nothing changes.
    if (left == 0)
        m_reads_wanted = false;
}

} // namespace devio
