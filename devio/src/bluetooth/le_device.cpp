/*
 * Talks to one Bluetooth device through a shared radio backend. Opening subscribes to link events,
 * connects when asked to, and runs discovery, which picks the characteristic that carries reports;
 * a non-empty m_characteristic marks an LE device as open, and write refuses without it. Opening
 * waits for the backend's answers, while a write chains its steps as futures on a job queue.
 * Backend callbacks and write steps hold weak pointers while they wait, so a pending one does not
 * keep the device alive. close shuts the callback gate, then drops the link listener, the queue
 * and the notifications, in that order.
 */
#include "devio/bluetooth/le_device.h"

#include <cstdio>

#include "devio/bluetooth/gatt_framing.h"
#include "devio/bluetooth/le_bridge.h"
#include "devio/bluetooth/le_bus.h"
#include "devio/log/xlog.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace bt = ombi::platform::bt;
using bluetooth::leResult;
using bluetooth::leServices;
using bluetooth::leValue;

namespace {

constexpr const char* k_tag = xlog_default_tag;
// The product id field of a PnP ID record: after the vendor id source and the vendor id.
constexpr std::size_t pnpProductIdOffset = 3;

// Hands a refusal back through the future, so callers of write meet early refusals the same way as
// later failures. The last error is set first because last_error_exception is given no code or
// detail of its own.
future<void> failedWrite(ErrorCode code, const char* detail) {
    set_last_error(code, detail, 0);
    return make_exceptional_future<void>(std::make_exception_ptr(last_error_exception()));
}

} // namespace

LeGattIds LeGattIds::forNode(const std::string& uuidNode) {
    LeGattIds ids;
    ids.vexilService1 = bt::vexil_uuid("00010000", uuidNode);
    ids.vexilService2 = bt::vexil_uuid("00050000", uuidNode);
    ids.vexilCharacteristic1 = bt::vexil_uuid("00010001", uuidNode);
    ids.vexilCharacteristic2 = bt::vexil_uuid("00050001", uuidNode);
    return ids;
}

// Without the empty check, a service that reports no uuid would match an id that was never filled
// in.
bool LeGattIds::isVexilService(const std::string& uuid) const {
    return !uuid.empty() && (uuid == vexilService1 || uuid == vexilService2);
}

// Prints the low 48 bits, highest byte first, and drops anything above them. Six pairs and five
// colons make 17 characters, so text[18] has just enough room for the closing NUL. A byte of 0x0A
// prints as 0a.
std::string leAddressText(bt::address addr) {
    char text[18];
    std::snprintf(
        text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x",
        static_cast<unsigned>((addr >> 40) & 0xFF), static_cast<unsigned>((addr >> 32) & 0xFF),
        static_cast<unsigned>((addr >> 24) & 0xFF), static_cast<unsigned>((addr >> 16) & 0xFF),
        static_cast<unsigned>((addr >> 8) & 0xFF), static_cast<unsigned>(addr & 0xFF));
    return text;
}

// The product id is little-endian at offsets 3 and 4, so at least 5 bytes are needed and longer
// values are accepted. Bytes 0x34 and 0x12 there give 0x34 | 0x1200 = 0x1234.
std::optional<int> pnpIdProductId(const std::vector<std::uint8_t>& value) {
    if (value.size() < pnpProductIdOffset + 2) {
        xlog_print(k_tag, xlog_level_warning, "devio::pnpIdProductId",
                   "PnP ID value of %zu bytes refused: the product id needs %zu", value.size(),
                   pnpProductIdOffset + 2);
        return std::nullopt;
    }
    return value[pnpProductIdOffset] | (value[pnpProductIdOffset + 1] << 8);
}

BluetoothLeDevice::BluetoothLeDevice(Context context, std::string address, bt::address addr,
                                     std::string name, bool isLe)
    : m_backend(std::move(context.backend)), m_bus(std::move(context.bus)),
      m_ids(std::move(context.ids)), m_address(std::move(address)), m_addr(addr), m_is_le(isLe),
      m_name(bt::valid_utf8(name)) {
    // context.jobs is still intact here, since the initializers move only other members out of
    // context.
    set_executor(context.jobs);
}

// Weak pointers to this object no longer lock at this point, so late callbacks find nothing to
// call. close therefore must not depend on shared_from_this.
BluetoothLeDevice::~BluetoothLeDevice() {
    close();
}

// Asks the backend afresh on each call. Address and link type must both match, so an entry with
// the same address on the other kind of link is not mistaken for this device.
std::optional<bt::device_info> BluetoothLeDevice::record() const {
    if (!m_backend)
        return std::nullopt;
    for (bt::device_info& d : m_backend->devices())
        if (d.addr == m_addr && (d.link == bt::transport::le) == m_is_le)
            return std::move(d);
    return std::nullopt;
}

// This is the backend's present view; m_connected holds the state that set_connected last
// accepted, and the two can differ until the next link event.
bool BluetoothLeDevice::connected() {
    const auto known = record();
    return known && known->connected;
}

// The step through a shared_ptr converts to the interface type. Once the bus is gone, the result
// is an empty weak_ptr.
std::weak_ptr<IHardwareBus> BluetoothLeDevice::bus() {
    return std::weak_ptr<IHardwareBus>(std::shared_ptr<IHardwareBus>(m_bus.lock()));
}

std::string BluetoothLeDevice::product_name() {
    std::lock_guard<std::mutex> lock(m_info_mutex);
    return m_name;
}

future<std::string> BluetoothLeDevice::product_name_async() {
    return make_ready_future(product_name());
}

// An empty name is ignored, so a name already known is not lost to a record without one.
void BluetoothLeDevice::set_name(std::string name) {
    if (name.empty())
        return;
    // The platform hands out valid UTF-8 already; names reach protobuf, JSON and XML, so a
    // backend that slips is not trusted with that.
    std::string valid = bt::valid_utf8(name);
    std::lock_guard<std::mutex> lock(m_info_mutex);
    m_name = std::move(valid);
}

// Filled by discovery; a disconnect or close leaves the last serial in place.
std::string BluetoothLeDevice::serial() const {
    std::lock_guard<std::mutex> lock(m_info_mutex);
    return m_serial;
}

// Returns a copy, because discovery, a disconnect and close replace the member from other calls.
// Empty means there is nothing to write to.
std::string BluetoothLeDevice::characteristic() const {
    std::lock_guard<std::mutex> lock(m_characteristic_lock);
    return m_characteristic;
}

// May be called repeatedly: a listener id of 0 means none is registered, so a second call only
// opens the gate again. The filter compares the address alone; the link type is checked later,
// when onLinkEvent calls connected.
void BluetoothLeDevice::subscribeLink() {
    {
        std::lock_guard<std::mutex> lock(m_link_mutex);
        if (m_link_listener == 0 && m_backend) {
            // A strong pointer in the listener would keep the device alive for as long as it is
            // subscribed, and the destructor that unsubscribes would not run.
            std::weak_ptr<BluetoothLeDevice> weak = weak_from_this();
            const bt::address addr = m_addr;
            m_link_listener = m_backend->subscribe([weak, addr](const bt::event& e) {
                if (e.what != bt::event::kind::device_changed &&
                    e.what != bt::event::kind::device_removed)
                    return;
                if (e.device.addr != addr)
                    return;
                if (auto self = weak.lock())
                    self->onLinkEvent(e);
            });
        }
    }
    // Comes last: with the gate still shut, an event delivered during the subscription is dropped
    // by onLinkEvent.
    std::lock_guard<std::mutex> lock(m_callback_mutex);
    m_callbacks_open = true;
}

// The id is swapped out under the lock, so of two callers only one unsubscribes. A nonzero id can
// only have come from m_backend, which is why the pointer is not tested again.
void BluetoothLeDevice::unsubscribeLink() {
    std::uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(m_link_mutex);
        std::swap(id, m_link_listener);
    }
    // Waits for a call in flight (the backend does, unless this is its own thread).
    if (id != 0)
        m_backend->unsubscribe(id);
}

// The gate is held for the whole state change. close takes the same mutex to shut it, so once
// close has passed that step no further connect or disconnect is announced from here.
void BluetoothLeDevice::onLinkEvent(const bt::event& e) {
    std::shared_ptr<BluetoothLeBus> unplugFrom;
    {
        std::lock_guard<std::mutex> gate(m_callback_mutex);
        if (!m_callbacks_open)
            return;
        // A removal counts as down whatever the backend still lists. For other changes the event
        // is only a prompt: the state is read again, as it may have moved on since the event was
        // made.
        const bool now = e.what != bt::event::kind::device_removed && connected();
        set_connected(now);
        // An unpaired LE device that is down leaves the bus; a paired one stays listed.
        if (!now && !m_paired && m_is_le)
            unplugFrom = m_bus.lock();
    }
    // Runs after the gate is released, because close locks m_callback_mutex too and a bus that
    // closed the device from this call would lock it twice.
    if (unplugFrom)
        unplugFrom->unplug_device(shared_from_this());
}

void BluetoothLeDevice::set_connected(bool connected) {
    // Only the call that flips the flag goes on. With m_connected already true, a second true
    // expects false, the exchange fails, and listeners are not told again.
    bool expected = !connected;
    if (!m_connected.compare_exchange_strong(expected, connected))
        return;
    std::shared_ptr<IHardwareDevice> self;
    try {
        self = shared_from_this();
    } catch (const std::bad_weak_ptr&) {
        return; // going: nobody is left to tell
    }
    if (!connected) {
        std::string was;
        bool notifying = false;
        {
            // Emptying the characteristic makes writes refuse and lets the next open run discovery
            // again. A start_notify still unanswered counts as notifying, so it is stopped as
            // well.
            std::lock_guard<std::mutex> lock(m_characteristic_lock);
            std::swap(was, m_characteristic);
            notifying = m_notifying || m_notify_pending > 0;
            m_notifying = false;
            m_notify_pending = 0;
        }
        if (notifying)
            m_backend->stop_notify(was, nullptr);
        Producer<Connect>::produce([self](Connect* s) { s->onDisconnect(self); },
                                   "BluetoothLeDevice::Connect::onDisconnect");
    } else {
        Producer<Connect>::produce([self](Connect* s) { s->onConnect(self); },
                                   "BluetoothLeDevice::Connect::onConnect");
    }
}

bool BluetoothLeDevice::open() {
    return openLink(true);
}

// Works only on a link that is already up; otherwise it fails with NotConnected instead of
// starting a connection.
bool BluetoothLeDevice::openWithoutConnecting() {
    return openLink(false);
}

// Blocks until the backend has answered. A device that is not LE has no discovery to run, so
// listening for link events is all that opening means for it.
bool BluetoothLeDevice::openLink(bool connectFirst) {
    if (!m_is_le) {
        subscribeLink();
        return true;
    }
    // Already open. A device on which discovery found no usable characteristic does not count as
    // such, so opening it again repeats discovery.
    if (!characteristic().empty())
        return true;
    const auto known = record();
    if (!known) {
        xlog_print(k_tag, xlog_level_warning, "devio::BluetoothLeDevice::open",
                   "BluetoothLeDevice::open %s: the radio does not know the device",
                   m_address.c_str());
        set_last_error(ErrorCode::Failure, "Failed to retrieve m_ble_device", 0);
        return false;
    }
    // Subscribed before connecting, so a link change during the steps below is noticed. The
    // failure paths leave the subscription in place until close.
    subscribeLink();
    set_last_error(ErrorCode::Success);
    try {
        if (!known->connected && !connectFirst) {
            set_last_error(ErrorCode::NotConnected, "Not connected", 0);
            return false;
        }
        if (!known->connected) {
            const bt::result r = leResult([&](bt::done_callback done) {
                                     m_backend->connect(known->path, done);
                                 }).get();
            if (!r.ok()) {
                xlog_print(k_tag, xlog_level_warning, "devio::BluetoothLeDevice::open",
                           "BluetoothLeDevice::open %s: connect failed (%s, %s)", m_address.c_str(),
                           std::string(bt::status_name(r.code)).c_str(), r.text.c_str());
                set_last_error(ErrorCode::NotConnected, "connect failed", 0);
                return false;
            }
        }
        return discover(known->path);
    } catch (const DevioException& e) {
        xlog_print(k_tag, xlog_level_warning, "devio::BluetoothLeDevice::open",
                   "BluetoothLeDevice::open %s failed: %s", m_address.c_str(), e.what());
        e.set_last_error();
        return false;
    }
}

// Failing to list the services fails the opening, but a single value that cannot be read is only
// logged. It also returns true when no Vexil characteristic turns up; write is what refuses then.
bool BluetoothLeDevice::discover(const std::string& devicePath) {
    const auto services = leServices([&](bt::services_callback done) {
                              m_backend->gatt_services(devicePath, done);
                          }).get();
    if (!services.result.ok()) {
        xlog_print(k_tag, xlog_level_warning, "devio::BluetoothLeDevice::discover",
                   "BluetoothLeDevice %s: no GATT services (%s, %s)", m_address.c_str(),
                   std::string(bt::status_name(services.result.code)).c_str(),
                   services.result.text.c_str());
        set_last_error(ErrorCode::Failure, "GATT services not read", 0);
        return false;
    }
    auto read = [&](const std::string& path) -> std::optional<bt::bytes> {
        const auto got =
            leValue([&](bt::value_callback done) { m_backend->read_value(path, done); }).get();
        if (!got.result.ok()) {
            xlog_print(k_tag, xlog_level_info, "devio::BluetoothLeDevice::discover",
                       "BluetoothLeDevice %s: %s not read (%s)", m_address.c_str(), path.c_str(),
                       got.result.text.c_str());
            return std::nullopt;
        }
        return got.value;
    };
    std::string chosen;
    for (const bt::gatt_service& s : services.value) {
        if (s.uuid != deviceInformationServiceUuid && !m_ids.isVexilService(s.uuid))
            continue;
        for (const bt::gatt_characteristic& c : s.characteristics) {
            if (c.uuid == serialNumberStringUuid) {
                if (auto value = read(c.path)) {
                    std::lock_guard<std::mutex> lock(m_info_mutex);
                    m_serial.assign(value->begin(), value->end());
                }
            } else if (c.uuid == pnpIdUuid) {
                if (auto value = read(c.path))
                    if (auto pid = pnpIdProductId(*value))
                        m_pid = *pid;
            } else if (c.uuid == m_ids.vexilCharacteristic1 ||
                       c.uuid == m_ids.vexilCharacteristic2) {
                chosen = c.path; // the last one met wins
            }
        }
    }
    // Published in one locked step after all the reads. The notification state is reset with it,
    // as it belonged to the characteristic held before.
    std::lock_guard<std::mutex> lock(m_characteristic_lock);
    m_characteristic = chosen;
    m_notifying = false;
    m_notify_pending = 0;
    return true;
}

// Asks for no disconnect and leaves m_connected alone; what ends is the use of the link. Taking
// the gate first waits for a callback in progress and turns later ones away.
void BluetoothLeDevice::close() {
    {
        std::lock_guard<std::mutex> gate(m_callback_mutex);
        m_callbacks_open = false;
    }
    unsubscribeLink();
    // A fresh queue goes in while the old one comes out with its pending jobs, so the device can
    // be opened and written to again after old has been stopped.
    job_queue old("device write jobs", job_queue::blocking, 1);
    std::string was;
    bool notifying = false;
    {
        std::lock_guard<std::mutex> lock(m_characteristic_lock);
        m_write_queue.swap(old);
        std::swap(was, m_characteristic);
        notifying = m_notifying || m_notify_pending > 0;
        m_notifying = false;
        m_notify_pending = 0;
    }
    // Outside the lock: a write step still running takes it before it ends.
    old.stop();
    if (notifying && m_backend)
        m_backend->stop_notify(was, nullptr);
}

// Uses the same gate as link events, so a notification that arrives after close is dropped. The
// length is copied before the report is moved into the listener call.
void BluetoothLeDevice::onValueChanged(const bt::bytes& value) {
    std::lock_guard<std::mutex> gate(m_callback_mutex);
    if (!m_callbacks_open)
        return;
    bluetooth::GattInput in = bluetooth::reportFromValue(value);
    const unsigned length = in.length;
    Producer<Read>::produce(
        [report = std::move(in.report), length](Read* s) { s->onRead(report, 0, length); },
        "BluetoothLeDevice::Read::onRead");
}

// The caller must already have raised m_notify_pending. Two writes that want replies before the
// first answer raise it to 2, and each answer takes one off.
future<void> BluetoothLeDevice::enableNotifications(const std::string& characteristic,
                                                    const devio::executor& queue) {
    std::weak_ptr<BluetoothLeDevice> weak = weak_from_this();
    auto started = leResult([&](bt::done_callback done) {
        m_backend->start_notify(
            characteristic,
            [weak](const bt::bytes& value) {
                if (auto self = weak.lock())
                    self->onValueChanged(value);
            },
            done);
    });
    started.set_executor(queue);
    return started.then(
        [weak, characteristic](future<bt::result> done) {
            const bt::result r = done.get();
            auto self = weak.lock();
            if (!self)
                throw DevioExceptionDeviceRemoved("device gone", 0);
            std::lock_guard<std::mutex> lock(self->m_characteristic_lock);
            // If the characteristic changed meanwhile, the count was reset and this answer has no
            // share in it. The test against zero covers a reset followed by choosing the same path
            // again.
            if (self->m_characteristic == characteristic && self->m_notify_pending > 0)
                --self->m_notify_pending;
            if (!r.ok()) {
                self->m_notifying = false;
                xlog_print(k_tag, xlog_level_warning,
                           "devio::BluetoothLeDevice::enableNotifications",
                           "BluetoothLeDevice %s: notifications not turned on (%s)",
                           self->m_address.c_str(), r.text.c_str());
                throw DevioExceptionFailure("enable_or_disable_notifications", 0);
            }
            if (self->m_characteristic == characteristic)
                self->m_notifying = true;
        },
        "BluetoothLeDevice enable notifications");
}

// Refuses at once what cannot be sent, then queues the rest. The returned future completes with
// the backend's answer to the write itself. When a reply is expected, notifications are turned on
// before the report goes out, so that the reply is not missed.
future<void> BluetoothLeDevice::write(std::vector<Byte> report, bool replyExpected) {
    if (!m_connected)
        return failedWrite(ErrorCode::NotConnected, "Not connected");
    bluetooth::GattOutput out = bluetooth::leValueFromReport(report);
    if (!out.ok()) {
        xlog_print(k_tag, xlog_level_warning, "devio::BluetoothLeDevice::write",
                   "BluetoothLeDevice::write refused a report of %zu bytes", report.size());
        return failedWrite(out.refused, "report shorter than its header");
    }
    std::unique_lock<std::mutex> lock(m_characteristic_lock);
    if (m_characteristic.empty())
        return failedWrite(ErrorCode::WriteError, "No Vexil characteristic");
    // Decided and counted under one lock, so a close or disconnect that comes before the answer
    // still knows there is something to stop.
    const bool enable = replyExpected && !m_notifying;
    if (enable)
        ++m_notify_pending;
    // Taken together with the queue under the lock that close uses to swap both, so the two belong
    // to the same opening.
    const std::string characteristic = m_characteristic;
    devio::executor queue = m_write_queue;
    lock.unlock();

    future<void> first;
    try {
        first = enable ? enableNotifications(characteristic, queue) : make_ready_future();
    } catch (const DevioException& e) {
        xlog_print(k_tag, xlog_level_info, "devio::BluetoothLeDevice::write",
                   "BluetoothLeDevice::write failed: %s", e.what());
        return make_exceptional_future<void>(std::current_exception());
    }
    std::weak_ptr<BluetoothLeDevice> weak = weak_from_this();
    first.set_executor(queue);
    return first.then(
        [weak, queue, value = std::move(out.value)](future<void> ready) -> future<void> {
            // Rethrows a failure to turn on notifications, and the report is then not sent.
            ready.get();
            auto self = weak.lock();
            if (!self)
                throw DevioExceptionDeviceRemoved("device gone", 0);
            // Read again, because a disconnect or close may have emptied it while this step waited
            // in the queue.
            std::string characteristic = self->characteristic();
            if (characteristic.empty())
                throw DevioExceptionWriteError("No Vexil characteristic", 0);
            // A GATT write command gets no acknowledgement from the peer, so success here does not
            // prove that the device took the value.
            auto written = leResult([&](bt::done_callback done) {
                self->m_backend->write_value(characteristic, value, bt::write_type::command, done);
            });
            written.set_executor(queue);
            return written.then(
                [weak, value](future<bt::result> done) {
                    const bt::result r = done.get();
                    auto self = weak.lock();
                    if (!self)
                        throw DevioExceptionDeviceRemoved("device gone", 0);
                    const ErrorCode code = r.ok() ? ErrorCode::Success : ErrorCode::WriteError;
                    // Listeners hear of success and failure alike, and before the throw below,
                    // which reaches only the holder of the future. Refusals made earlier in write
                    // are not announced to them.
                    self->Producer<Write>::produce(
                        [value, code](Write* s) { s->onWrite(value, code, 0); },
                        "BluetoothLeDevice::Write::onWrite");
                    if (!r.ok()) {
                        xlog_print(k_tag, xlog_level_warning, "devio::BluetoothLeDevice::write",
                                   "BluetoothLeDevice %s: GATT write failed (%s, %s)",
                                   self->m_address.c_str(),
                                   std::string(bt::status_name(r.code)).c_str(), r.text.c_str());
                        throw DevioExceptionWriteError("GATT write failed", 0);
                    }
                },
                "BluetoothLeDevice write done");
        },
        "BluetoothLeDevice write");
}

} // namespace devio
