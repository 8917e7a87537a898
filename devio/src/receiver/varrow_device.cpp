/*
 * Presents one device slot of a receiver as a hardware device of its own, while the receiver
 * carries the traffic. Requests go down through a weak reference to the receiver that is locked
 * per call, so a call made after the receiver is gone ends in a failed future, an empty pointer or
 * zero. Reports and connection changes come up from below and are handed to subscribers through
 * typed producers. Two flags tie the directions together: connection events set them, write
 * refuses while disconnected, and the timeout check looks for a disconnect since the last accepted
 * write.
 */
#include "devio/receiver/varrow_device.h"

#include <exception>

#include "devio/log/xlog.h"
#include "devio/receiver/varrow_bus.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/sync_call.h"

namespace devio {

namespace {

constexpr const char* k_tag = "VarrowDevice";
#define SLOT_LOG(level, ...) xlog_print(k_tag, level, __PRETTY_FUNCTION__, __VA_ARGS__)

// Atomic because devices may be created and destroyed on different threads. It feeds the log lines
// and instances(), and nothing here decides by it.
std::atomic<int> g_live_devices{0};

// Delivers the loss of the receiver through the future instead of throwing, so callers of the
// asynchronous methods handle it like a failed command.
template <class T>
future<T> receiver_gone() {
    return make_exceptional_future<T>(
        std::make_exception_ptr(DevioExceptionDeviceRemoved("receiver gone")));
}

} // namespace

// The shared_ptr made here is what lets shared_from_this work; product_name_async and cached_query
// would throw on a device that no shared_ptr owns.
std::shared_ptr<VarrowDevice> VarrowDevice::create(const std::shared_ptr<VarrowBus>& receiver,
                                                   int slot, int pid, int device_type,
                                                   int protocol_type, bool connected) {
    return std::shared_ptr<VarrowDevice>(
        new VarrowDevice(receiver, slot, pid, device_type, protocol_type, connected));
}

// The receiver must not be null, since its path and executor are read here. The path is the
// receiver's plus the slot, so slot 2 appends ":2".
VarrowDevice::VarrowDevice(const std::shared_ptr<VarrowBus>& receiver, int slot, int pid,
                           int device_type, int protocol_type, bool connected)
    : m_path(receiver->path() + ":" + std::to_string(slot)), m_receiver(receiver), m_slot(slot),
      m_pid(pid), m_device_type(device_type), m_protocol_type(protocol_type),
      m_connected(connected) {
    set_executor(receiver->executor());
    // The count is taken from the increment itself, so two constructors running at once log
    // different numbers.
    const int now = ++g_live_devices;
    SLOT_LOG(xlog_level_info, "VarrowDevice::VarrowDevice(pid = %04x). Number of instances now: %d",
             m_pid, now);
}

VarrowDevice::~VarrowDevice() {
    const int now = --g_live_devices;
    SLOT_LOG(xlog_level_info,
             "VarrowDevice::~VarrowDevice(pid = %04x). Number of instances now: %d", m_pid, now);
}

int VarrowDevice::instances() {
    return g_live_devices;
}

std::weak_ptr<IHardwareBus> VarrowDevice::bus() {
    if (std::shared_ptr<VarrowBus> receiver = m_receiver.lock())
        return std::static_pointer_cast<IHardwareBus>(receiver);
    return {};
}

std::uintptr_t VarrowDevice::context() {
    // The receiver's own context is its channel's. Asked directly rather than through the
    // receiver device's synchronous query, which would wait on the manager's queue: the
    // device core asks from a job of that very queue.
    if (std::shared_ptr<VarrowBus> receiver = m_receiver.lock())
        return receiver->hardware_device()->context();
    return 0;
}

// The checks run before the flag is cleared, so a refused write leaves the record of an earlier
// disconnect in place.
future<void> VarrowDevice::write(std::vector<Byte> report, bool replyExpected) {
    // Slots count from 0 but the index in byte 1 counts from 1: slot 0 is addressed as 1. A report
    // of fewer than two bytes has no such byte and passes unchanged.
    if (report.size() >= 2)
        report[1] = static_cast<Byte>(m_slot + 1);
    std::shared_ptr<VarrowBus> receiver = m_receiver.lock();
    if (!receiver) {
        SLOT_LOG(xlog_level_info, "device removed");
        return receiver_gone<void>();
    }
    if (!m_connected) {
        SLOT_LOG(xlog_level_info, "device not connected");
        return make_exceptional_future<void>(
            std::make_exception_ptr(DevioExceptionNotConnected("slot device not connected")));
    }
    // Cleared before sending, so that a disconnect arriving while the write is under way sets it
    // again. Clearing it afterwards could wipe out that disconnect.
    m_disconnected_since_write = false;
    return receiver->unsequenced_write(std::move(report), replyExpected);
}

// Sends nothing: the answer comes from the flag alone. True means no disconnect was seen since the
// last accepted write, not that the device responded.
bool VarrowDevice::verify_connection_following_timeout() {
    SLOT_LOG(xlog_level_info, "VarrowDevice::verify_connection_following_timeout() enter");
    if (m_disconnected_since_write) {
        SLOT_LOG(xlog_level_info, "VarrowDevice::verify_connection_following_timeout() exit, "
                                  "returning false (disconnected since last write)");
        return false;
    }
    SLOT_LOG(xlog_level_info,
             "VarrowDevice::verify_connection_following_timeout() exit, returning true");
    return true;
}

std::string VarrowDevice::product_name() {
    return get_sync(product_name_async());
}

future<std::string> VarrowDevice::product_name_async() {
    std::shared_ptr<VarrowBus> receiver = m_receiver.lock();
    if (!receiver)
        return receiver_gone<std::string>();
    std::shared_ptr<VarrowDevice> me = shared_from_this();
    future<std::string> name = receiver->get_devname(m_slot);
    name.set_executor(executor()).set_weak_owner(me);
    // Passing the value through a continuation moves completion onto this device's executor; get()
    // rethrows a failed query into the returned future.
    return name.then([](future<std::string> done) { return done.get(); }, "product_name_async");
}

template <class Record, class Query>
future<Record> VarrowDevice::cached_query(cache<Record>& store, Query query) {
    {
        // The lock covers the lookup only and is released before the query. Two early callers may
        // therefore both ask the receiver, and the continuation settles which answer is kept.
        std::lock_guard<std::mutex> lock(store.mutex);
        if (store.cached)
            return make_ready_future(store.record);
    }
    std::shared_ptr<VarrowBus> receiver = m_receiver.lock();
    if (!receiver)
        return receiver_gone<Record>();
    std::shared_ptr<VarrowDevice> me = shared_from_this();
    future<Record> answer = query(*receiver);
    answer.set_executor(executor()).set_weak_owner(me);
    return answer.then(
        [&store](future<Record> done) {
            // Throws for a failed query before the store is touched, so failures are not cached
            // and the next call asks again. The captured store is part of this device, so this
            // must not run after the device is gone; the weak owner set above is there for that.
            Record fresh = done.get();
            std::lock_guard<std::mutex> lock(store.mutex);
            if (!store.cached) {
                store.record = std::move(fresh);
                store.cached = true;
            }
            // Returns the stored record even if another answer got there first, so that
            // overlapping callers receive the same one.
            return store.record;
        },
        "pairing info cache");
}

future<HalcynPairing::Info> VarrowDevice::halcyn_pairing_info_async() {
    // Capturing this is enough, because cached_query runs the lambda before it returns.
    return cached_query(m_halcyn_pairing,
                        [this](VarrowBus& r) { return r.get_halcyn_pairing_info(m_slot); });
}

future<PairingInfo> VarrowDevice::pairing_info_async() {
    return cached_query(m_pairing, [this](VarrowBus& r) { return r.get_pairing_info(m_slot); });
}

// No slot is passed on, so this request goes to the receiver as a whole, as does
// parent_shutdown_async.
future<void> VarrowDevice::set_software_present_async() {
    if (std::shared_ptr<VarrowBus> receiver = m_receiver.lock())
        return receiver->set_software_present_async();
    return receiver_gone<void>();
}

future<void> VarrowDevice::parent_shutdown_async() {
    if (std::shared_ptr<VarrowBus> receiver = m_receiver.lock())
        return receiver->shutdown_async();
    return receiver_gone<void>();
}

void VarrowDevice::processConnect() {
    // Set before subscribers are told, so that a write made from onConnect is not refused as not
    // connected.
    m_connected = true;
    // lock() gives null when no shared_ptr owns the device, where shared_from_this would throw.
    std::shared_ptr<VarrowDevice> me = weak_from_this().lock();
    if (!me) {
        SLOT_LOG(xlog_level_debug,
                 "   -- not producing IHardwareDevice::Connect::onConnect(), no from_this");
        return;
    }
    SLOT_LOG(xlog_level_info, "-connect- pid %04x producing IHardwareDevice::onConnect()", m_pid);
    Producer<IIHardwareDevice::Connect>::produce(
        [me](IIHardwareDevice::Connect* s) { s->onConnect(me); },
        "VarrowDevice::Connect::onConnect");
}

void VarrowDevice::processDisconnect() {
    // Both flags change before any event goes out, so a subscriber reacting to it already finds
    // writes refused and the timeout check returning false.
    m_connected = false;
    m_disconnected_since_write = true;
    SLOT_LOG(xlog_level_debug,
             "   -- producing IHardwareDevice::FastDisconnect::onFastDisconnect()");
    // This event carries no device pointer, so it goes out even when the device has no shared
    // owner and onDisconnect has to be skipped.
    Producer<IIHardwareDevice::FastDisconnect>::produce(
        [](IIHardwareDevice::FastDisconnect* s) { s->onFastDisconnect(); },
        "VarrowDevice::FastDisconnect::onFastDisconnect");
    std::shared_ptr<VarrowDevice> me = weak_from_this().lock();
    if (!me) {
        SLOT_LOG(xlog_level_debug,
                 "   -- not producing IHardwareDevice::Connect::onDisconnect(), no from_this");
        return;
    }
    SLOT_LOG(xlog_level_debug, "   -- producing IHardwareDevice::Connect::onDisconnect()");
    Producer<IIHardwareDevice::Connect>::produce(
        [me](IIHardwareDevice::Connect* s) { s->onDisconnect(me); },
        "VarrowDevice::Connect::onDisconnect");
}

void VarrowDevice::onRead(std::vector<Byte> report, unsigned error, unsigned length) {
    // Byte 1 is where write puts the slot's index. Subscribers get 0xFF there whatever the slot.
    if (report.size() >= 2)
        report[1] = 0xFF;
    Producer<IIHardwareDevice::Read>::produce(
        [report = std::move(report), error, length](IIHardwareDevice::Read* s) {
            s->onRead(report, error, length);
        },
        "VarrowDevice::Read::onRead");
}

void VarrowDevice::onWrite(std::vector<Byte> report, ErrorCode code, unsigned value) {
    Producer<IIHardwareDevice::Write>::produce(
        [report = std::move(report), code, value](IIHardwareDevice::Write* s) {
            s->onWrite(report, code, value);
        },
        "VarrowDevice::Write::onWrite");
}

void VarrowDevice::onTrafficRead(std::vector<Byte> report, ErrorCode code, unsigned value) {
    // Goes out on the Write interface, so subscribers to writes receive it, not subscribers to
    // reads. The report is passed on without the change onRead makes to byte 1.
    Producer<IIHardwareDevice::Write>::produce(
        [report = std::move(report), code, value](IIHardwareDevice::Write* s) {
            s->onTrafficRead(report, code, value);
        },
        "VarrowDevice::Write::onTrafficRead");
}

// The receiver is asked for slot writes only once someone subscribes to this device's writes.
void VarrowDevice::on_subscribe(Subscriber<IIHardwareDevice::Write>*) {
    if (std::shared_ptr<VarrowBus> receiver = m_receiver.lock())
        receiver->subscribe_slot_writes();
}

} // namespace devio
