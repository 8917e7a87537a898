/*
 * Wraps a hardware device behind the same interface, as a base for devices that change only part
 * of its behaviour. Calls go down to the wrapped device unchanged. Events come up the other way:
 * the adapter subscribes to the wrapped device when its own on_subscribe hooks run, receives each
 * event as a subscriber and produces it again for its own listeners. Connection events are
 * re-issued with the adapter in place of the wrapped device.
 */
#include "devio/filter/adapter_device.h"

#include <utility>

#include "devio/log/xlog.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/weak_executor.h"

namespace devio {

namespace {
using FastDisconnectEvent = IIHardwareDevice::FastDisconnect;
using ConnectEvent = IIHardwareDevice::Connect;
using ReadEvent = IIHardwareDevice::Read;
using WriteEvent = IIHardwareDevice::Write;
} // namespace

namespace {
constexpr const char* k_tag = "AdapterDevice";
} // namespace

// The wrapped device must not be null: it is used at once for the log line, and the forwarding
// methods call it without a check.
AdapterDevice::AdapterDevice(std::shared_ptr<IHardwareDevice> wrapped)
    : m_wrapped(std::move(wrapped)) {
    // Reads through m_wrapped because the parameter has already been moved from and is empty.
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__, "pid = 0x%x", m_wrapped->product_id());
}

AdapterDevice::~AdapterDevice() {
    // The wrapped device can still be asked here, since members are destroyed only after the
    // destructor body has run.
    xlog_print(k_tag, xlog_level_info, __PRETTY_FUNCTION__, "pid = 0x%x", m_wrapped->product_id());
}

// Executor handed over with each subscription to the wrapped device. It is given a weak reference,
// so it does not by itself keep the adapter alive. weak_from_this() is empty until a shared_ptr
// owns the adapter, so this is of no use in the constructor.
safe_executor AdapterDevice::event_executor() {
    return weak_executor(immediate_executor(), weak_from_this());
}

// Needs the adapter to be owned by a shared_ptr; otherwise shared_from_this() throws
// std::bad_weak_ptr.
std::shared_ptr<IHardwareDevice> AdapterDevice::self() {
    return shared_from_this();
}

bool AdapterDevice::connected() {
    return m_wrapped->connected();
}
bool AdapterDevice::open() {
    return m_wrapped->open();
}
void AdapterDevice::close() {
    m_wrapped->close();
}
// The report is taken by value and moved on, so forwarding adds no copy of the buffer. The future
// is the wrapped device's own.
future<void> AdapterDevice::write(std::vector<Byte> report, bool replyExpected) {
    return m_wrapped->write(std::move(report), replyExpected);
}
// This is the bus of the wrapped device; the adapter has none of its own.
std::weak_ptr<IHardwareBus> AdapterDevice::bus() {
    return m_wrapped->bus();
}
std::string AdapterDevice::path() {
    return m_wrapped->path();
}
void AdapterDevice::paths(std::vector<std::string>& out) {
    m_wrapped->paths(out);
}
// Identity values such as this one, the path and the combine key are those of the wrapped device,
// so they do not tell the adapter and the device apart.
int AdapterDevice::product_id() {
    return m_wrapped->product_id();
}
std::string AdapterDevice::product_name() {
    return m_wrapped->product_name();
}
future<std::string> AdapterDevice::product_name_async() {
    return m_wrapped->product_name_async();
}
unsigned AdapterDevice::activity() {
    return m_wrapped->activity();
}
int AdapterDevice::bus_type() {
    return m_wrapped->bus_type();
}
int AdapterDevice::device_index() {
    return m_wrapped->device_index();
}
// Hooks and notifications such as this and on_response_value are forwarded too, so that state kept
// by the wrapped device follows requests made through the adapter.
void AdapterDevice::before_request() {
    m_wrapped->before_request();
}
int AdapterDevice::command_timeout() {
    return m_wrapped->command_timeout();
}
unsigned AdapterDevice::response_value() {
    return m_wrapped->response_value();
}
void AdapterDevice::on_response_value(unsigned value) {
    m_wrapped->on_response_value(value);
}
std::uintptr_t AdapterDevice::context() {
    return m_wrapped->context();
}
bool AdapterDevice::verify_connection_following_timeout() {
    return m_wrapped->verify_connection_following_timeout();
}
std::string AdapterDevice::combine_key() {
    return m_wrapped->combine_key();
}
int AdapterDevice::collection_bit() {
    return m_wrapped->collection_bit();
}
int AdapterDevice::collection_mask() {
    return m_wrapped->collection_mask();
}
int AdapterDevice::report_length() {
    return m_wrapped->report_length();
}
ProtocolType AdapterDevice::feature_protocol() {
    return m_wrapped->feature_protocol();
}

// The argument only selects the overload by event kind. What gets subscribed below is the adapter
// itself, never the listener, so every event passes through the handlers further down.
void AdapterDevice::on_subscribe(Subscriber<IIHardwareDevice::FastDisconnect>*) {
    Subscriber<FastDisconnectEvent>::subscribe(fast_disconnect_producer(m_wrapped),
                                               event_executor());
}
void AdapterDevice::on_subscribe(Subscriber<IIHardwareDevice::Connect>*) {
    Subscriber<ConnectEvent>::subscribe(connect_producer(m_wrapped), event_executor());
}
void AdapterDevice::on_subscribe(Subscriber<IIHardwareDevice::Read>*) {
    Subscriber<ReadEvent>::subscribe(read_producer(m_wrapped), event_executor());
}
// This one subscription serves both onWrite and onTrafficRead, which belong to the same event
// interface.
void AdapterDevice::on_subscribe(Subscriber<IIHardwareDevice::Write>*) {
    Subscriber<WriteEvent>::subscribe(write_producer(m_wrapped), event_executor());
}

// The handlers from here on are the receiving end of those subscriptions; each produces the same
// event again on the adapter's own producer.
void AdapterDevice::onFastDisconnect() {
    Producer<FastDisconnectEvent>::produce([](FastDisconnectEvent* s) { s->onFastDisconnect(); },
                                           "AdapterDevice::FastDisconnect::onFastDisconnect");
}

// Whoever listens to the adapter must only ever see the adapter, never the device below.
void AdapterDevice::onConnect(std::shared_ptr<IHardwareDevice>) {
    // The lambda holds this strong reference, so the adapter stays alive for as long as the lambda
    // exists.
    std::shared_ptr<IHardwareDevice> me = self();
    Producer<ConnectEvent>::produce([me](ConnectEvent* s) { s->onConnect(me); },
                                    "AdapterDevice::Connect::onConnect");
}

// As in onConnect, the device passed in is ignored and listeners get the adapter, so they can
// match the disconnect to the object they were given on connect.
void AdapterDevice::onDisconnect(std::shared_ptr<IHardwareDevice>) {
    std::shared_ptr<IHardwareDevice> me = self();
    Producer<ConnectEvent>::produce([me](ConnectEvent* s) { s->onDisconnect(me); },
                                    "AdapterDevice::Connect::onDisconnect");
}

// The lambda captures the data by value, because the parameter is gone once this method returns.
// The error and length are passed on without being interpreted.
void AdapterDevice::onRead(std::vector<Byte> data, unsigned error, unsigned length) {
    Producer<ReadEvent>::produce(
        [data, error, length](ReadEvent* s) { s->onRead(data, error, length); },
        "AdapterDevice::Read::onRead");
}

void AdapterDevice::onWrite(std::vector<Byte> data, ErrorCode code, unsigned sys) {
    Producer<WriteEvent>::produce([data, code, sys](WriteEvent* s) { s->onWrite(data, code, sys); },
                                  "AdapterDevice::Write::onWrite");
}

// Goes out through the Write producer, not the Read one, so listeners that subscribed only to Read
// do not get it.
void AdapterDevice::onTrafficRead(std::vector<Byte> data, ErrorCode code, unsigned sys) {
    Producer<WriteEvent>::produce(
        [data, code, sys](WriteEvent* s) { s->onTrafficRead(data, code, sys); },
        "AdapterDevice::Write::onTrafficRead");
}

} // namespace devio
