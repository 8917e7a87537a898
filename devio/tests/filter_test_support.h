/*
 * Tests push events in at the bottom of a device stack and read what came out at the top. The
 * fakes publish through their Producer bases, and the recorders, subscribed to the layer under
 * test, turn each callback into a line of text to compare. Calls going down are answered from
 * public fields that the test sets, and the fakes count or log several of them. Logs that other
 * threads may touch sit behind a mutex. The plain public fields have no lock, so set them before
 * another thread can read them.
 */
#pragma once

// Stand-ins for what the layered devices and the combiner sit on: a HID collection that says
// how it combines and lets a test produce its events, a bus whose device list and events the
// test scripts, the device manager's queue, and recorders of the events that come out on top.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "devio/bus/hardware_bus.h"
#include "devio/bus/hardware_device.h"
#include "devio/filter/bus_owner.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/future.h"
#include "devio/runtime/job_queue.h"
#include "devio/runtime/last_error.h"

namespace devio::filter_testing {

using ReadEvent = IIHardwareDevice::Read;
using WriteEvent = IIHardwareDevice::Write;
using ConnectEvent = IIHardwareDevice::Connect;
using FastDisconnectEvent = IIHardwareDevice::FastDisconnect;
using PlugUnplugEvent = IIHardwareBus::PlugUnplug;

// The defaults describe a collection that stands alone, because bit equals mask. For two that
// combine, give both the same key and mask 3, with bit 1 in one and bit 2 in the other.
struct collection_shape {
    std::string path = "/dev/hidraw-fake";
    std::string key; // empty: the path
    int bit = 2;
    int mask = 2;
    int report_length = 20;
    int product_id = 0x6A82;
    ProtocolType protocol = ProtocolVexil20;
};

class fake_collection : public IHardwareDevice {
public:
    explicit fake_collection(collection_shape shape = {}) : shape_(std::move(shape)) {}

    // Atomic, so a test can change the answer while another thread is calling the device.
    std::atomic<bool> open_ok{true};
    std::atomic<bool> verify_ok{true};
    std::atomic<int> open_calls{0};
    std::atomic<int> close_calls{0};
    // Writes after this many succeed fail (negative: never).
    std::atomic<int> fail_after{-1};
    std::uintptr_t reserved = 0x1234;

    // Returns a copy taken under the lock, so it can be examined while writes go on. Writes that
    // failed through fail_after are in it too, since write() logs before it decides.
    std::vector<std::vector<Byte>> writes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_;
    }
    // Entry i is the replyExpected flag of entry i in writes(); both are appended under one lock.
    std::vector<bool> reply_flags() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return replies_;
    }

    // The length is derived from the data even when error is set, so an empty read with an error
    // reports length 0. The lambda holds its own copy of the bytes and does not depend on the
    // caller's vector.
    void read(std::vector<Byte> data, unsigned error = 0) {
        const unsigned length = static_cast<unsigned>(data.size());
        Producer<ReadEvent>::produce(
            [data, error, length](ReadEvent* s) { s->onRead(data, error, length); },
            "fake_collection::Read::onRead");
    }
    void fast_disconnect() {
        Producer<FastDisconnectEvent>::produce(
            [](FastDisconnectEvent* s) { s->onFastDisconnect(); },
            "fake_collection::FastDisconnect::onFastDisconnect");
    }
    // One helper serves every ConnectEvent callback of this signature, for example
    // &ConnectEvent::onDisconnect. The event names whatever device is passed as me; nothing ties
    // it to this object.
    void connect_event(void (ConnectEvent::*handler)(std::shared_ptr<IHardwareDevice>),
                       std::shared_ptr<IHardwareDevice> me) {
        Producer<ConnectEvent>::produce([handler, me](ConnectEvent* s) { (s->*handler)(me); },
                                        "fake_collection::Connect");
    }
    // The flag picks the callback: true gives onTrafficRead, false onWrite. Both report success.
    void write_event(std::vector<Byte> data, bool traffic) {
        Producer<WriteEvent>::produce(
            [data, traffic](WriteEvent* s) {
                if (traffic)
                    s->onTrafficRead(data, ErrorCode::Success, 0);
                else
                    s->onWrite(data, ErrorCode::Success, 0);
            },
            "fake_collection::Write");
    }
    // The counts let a test see whether the layer above has subscribed to each event source and
    // let go of it again.
    int subscribers_of_read() const { return Producer<ReadEvent>::subscriber_count(); }
    int subscribers_of_write() const { return Producer<WriteEvent>::subscriber_count(); }
    int subscribers_of_fast_disconnect() const {
        return Producer<FastDisconnectEvent>::subscriber_count();
    }
    int subscribers_of_connect() const { return Producer<ConnectEvent>::subscriber_count(); }

    bool connected() override { return true; }
    std::uintptr_t reserved_value() override { return reserved; }
    // Refused attempts are counted as well. A refusal leaves FailedToOpenDevice as the last error,
    // while a success does not touch the last error. No open state is kept, so write() works
    // without open().
    bool open() override {
        ++open_calls;
        if (!open_ok)
            set_last_error(ErrorCode::FailedToOpenDevice, "fake refuses", 5);
        return open_ok;
    }
    void close() override { ++close_calls; }
    future<void> write(std::vector<Byte> report, bool replyExpected) override {
        int done = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            writes_.push_back(report);
            replies_.push_back(replyExpected);
            // This is the number of writes logged before this one. It is taken inside the lock so
            // that concurrent writers get different numbers.
            done = static_cast<int>(writes_.size()) - 1;
        }
        // With fail_after 2, the writes numbered 0 and 1 succeed, and number 2 and all later ones
        // fail; 0 fails every write. The count runs from construction, so after three writes a
        // limit of 3 fails the next one.
        const int limit = fail_after;
        if (limit >= 0 && done >= limit)
            return make_exceptional_future<void>(
                std::make_exception_ptr(DevioExceptionWriteError("fake write failed", 31)));
        return make_ready_future();
    }
    // Held weakly because fake_lower_bus owns its devices through present; a strong pointer back
    // would be a cycle that frees neither.
    std::weak_ptr<IHardwareBus> bus() override { return bus_; }
    void set_bus(std::weak_ptr<IHardwareBus> b) { bus_ = std::move(b); }
    std::string path() override { return shape_.path; }
    int product_id() override { return shape_.product_id; }
    std::string product_name() override { return "fake " + shape_.path; }
    future<std::string> product_name_async() override { return make_ready_future(product_name()); }
    unsigned activity() override { return 7; }
    int bus_type() override { return BusTypeUsbHid; }
    int device_index() override { return 3; }
    int command_timeout() override { return 1234; }
    std::uintptr_t context() override { return 0x55; }
    bool verify_connection_following_timeout() override { return verify_ok; }
    std::string combine_key() override {
        // The condition reads as (key empty or bit == mask) ? path : key. With key "k", bit 1 and
        // mask 3 the result is "k"; with bit 2 and mask 2 it is the path, even if a key was given.
        return shape_.key.empty() || shape_.bit == shape_.mask ? shape_.path : shape_.key;
    }
    int collection_bit() override { return shape_.bit; }
    int collection_mask() override { return shape_.mask; }
    int report_length() override { return shape_.report_length; }
    ProtocolType feature_protocol() override { return shape_.protocol; }

private:
    collection_shape shape_;
    std::weak_ptr<IHardwareBus> bus_;
    mutable std::mutex mutex_;
    std::vector<std::vector<Byte>> writes_;
    std::vector<bool> replies_;
};

class fake_lower_bus : public IHardwareBus {
public:
    // This is the whole device list, and devices() copies it without a lock. plug() and unplug()
    // do not change it, so a test that wants the listing to agree with the events must edit it as
    // well.
    std::vector<std::shared_ptr<IHardwareDevice>> present;
    // Set as the thread's last error by devices() when the list is empty.
    ErrorCode failure = ErrorCode::Success;
    std::atomic<int> devices_calls{0};

    std::vector<std::shared_ptr<IHardwareDevice>> devices() override {
        ++devices_calls;
        // An empty list with failure left at Success means that nothing is attached and leaves the
        // last error alone. A list with devices in it ignores failure.
        if (present.empty() && failure != ErrorCode::Success)
            set_last_error(failure, "fake enumeration failed", 0);
        return present;
    }
    std::vector<std::shared_ptr<IHardwareBus>> secondary_busses() override { return secondary; }
    std::vector<std::shared_ptr<IHardwareBus>> secondary;

    // Only announces the device to subscribers.
    void plug(std::shared_ptr<IHardwareDevice> d) {
        Producer<PlugUnplugEvent>::produce([d](PlugUnplugEvent* s) { s->onPlug(d); },
                                           "fake_lower_bus::PlugUnplug::onPlug");
    }
    void unplug(std::shared_ptr<IHardwareDevice> d) {
        Producer<PlugUnplugEvent>::produce([d](PlugUnplugEvent* s) { s->onUnplug(d); },
                                           "fake_lower_bus::PlugUnplug::onUnplug");
    }
    void power_change(bool standBy) {
        Producer<PlugUnplugEvent>::produce(
            [standBy](PlugUnplugEvent* s) { s->onPowerChange(standBy); },
            "fake_lower_bus::PlugUnplug::onPowerChange");
    }
    int subscribers() const { return Producer<PlugUnplugEvent>::subscriber_count(); }
};

// The device manager as far as a filter bus sees it.
class fake_owner : public IBusOwner {
public:
    job_queue jobs{"devio internal jobs", job_queue::nonblocking, 1};

    devio::executor bus_jobs() const override { return jobs; }
    // Reads the last error of the calling thread, so it has to be called on the thread where the
    // failure happened. With no error pending nothing is recorded.
    void report_unreported_error(const char* source) override {
        const ErrorInfo e = get_last_error();
        if (e.code() == ErrorCode::Success)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        reported_.push_back({source, e.code()});
    }
    std::vector<std::pair<std::string, ErrorCode>> reported() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reported_;
    }
    // Runs f on the queue and waits for it; every job queued before it has run by then.
    template <class F>
    void on_queue(F f) {
        // Call this from outside the queue: a job that waits here would wait for one queued behind
        // itself.
        jobs.async(std::move(f), "test on_queue").get();
    }
    void drain() {
        // The empty job is a barrier. Work that an earlier job queues after the barrier is already
        // in line is not covered and needs another drain().
        on_queue([] {});
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, ErrorCode>> reported_;
};

// What a bus announced, in order: "plug <path>", "unplug <path>", "power <0|1>".
class plug_recorder : public Subscriber<PlugUnplugEvent> {
public:
    // The path is fetched before add() takes the lock, so device code does not run under the
    // recorder's mutex. The device must not be null.
    void onPlug(std::shared_ptr<IHardwareDevice> d) override { add("plug " + d->path(), d); }
    void onUnplug(std::shared_ptr<IHardwareDevice> d) override { add("unplug " + d->path(), d); }
    void onPowerChange(bool standBy) override {
        add(std::string("power ") + (standBy ? "1" : "0"), nullptr);
    }
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // Gives the device of the latest plug or unplug; a power change after it makes no difference,
    // as it carries no device. The recorder keeps these devices alive until clear() or its own
    // end.
    std::shared_ptr<IHardwareDevice> last_device() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return devices_.empty() ? nullptr : devices_.back();
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
        devices_.clear();
    }

private:
    void add(std::string e, std::shared_ptr<IHardwareDevice> d) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(e));
        if (d)
            devices_.push_back(std::move(d));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<std::shared_ptr<IHardwareDevice>> devices_;
};

// Every event of a hardware device, as text: "read <hex> e<error> n<length>", "fast",
// "connect <path>", "disconnect <path>", "write <hex>", "traffic <hex>".
class device_recorder : public Subscriber<ReadEvent>,
                        public Subscriber<WriteEvent>,
                        public Subscriber<FastDisconnectEvent>,
                        public Subscriber<ConnectEvent> {
public:
    // Two lower-case digits a byte with single spaces between: {0x10, 0x0F} becomes "10 0f", and
    // no bytes give an empty string.
    static std::string hex(const std::vector<Byte>& bytes) {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (Byte b : bytes) {
            if (!out.empty())
                out += ' ';
            out += digits[b >> 4];
            out += digits[b & 0x0F];
        }
        return out;
    }

    void onRead(std::vector<Byte> data, unsigned error, unsigned length) override {
        // Bytes 11 ff without error give "read 11 ff e0 n2". An empty read with error 5 gives
        // "read  e5 n0", with two spaces because the hex part is empty.
        add("read " + hex(data) + " e" + std::to_string(error) + " n" + std::to_string(length));
    }
    void onWrite(std::vector<Byte> data, ErrorCode, unsigned) override {
        add("write " + hex(data));
    }
    void onTrafficRead(std::vector<Byte> data, ErrorCode, unsigned) override {
        add("traffic " + hex(data));
    }
    void onFastDisconnect() override { add("fast"); }
    // The text of the four connection events is the bare word; the device itself goes to named().
    void onConnect(std::shared_ptr<IHardwareDevice> d) override { add("connect", d); }
    void onDisconnect(std::shared_ptr<IHardwareDevice> d) override { add("disconnect", d); }
    void onAccessDenied(std::shared_ptr<IHardwareDevice> d) override { add("denied", d); }
    void onAccessRestored(std::shared_ptr<IHardwareDevice> d) override { add("restored", d); }

    // Each Subscriber base has its own subscribe(), so the calls must name the base. The executor
    // decides where the callbacks run, which is why the log is locked.
    void listen_all(const std::shared_ptr<IHardwareDevice>& d, const devio::executor& e) {
        Subscriber<ReadEvent>::subscribe(IHardwareDevice::read_producer(d), e);
        Subscriber<WriteEvent>::subscribe(IHardwareDevice::write_producer(d), e);
        Subscriber<FastDisconnectEvent>::subscribe(IHardwareDevice::fast_disconnect_producer(d), e);
        Subscriber<ConnectEvent>::subscribe(IHardwareDevice::connect_producer(d), e);
    }

    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<std::shared_ptr<IHardwareDevice>> named() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return named_;
    }

private:
    // Events without a device add nothing to named_, so positions in events() and named() do not
    // correspond.
    void add(std::string e, std::shared_ptr<IHardwareDevice> d = nullptr) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(e));
        if (d)
            named_.push_back(std::move(d));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<std::shared_ptr<IHardwareDevice>> named_;
};

} // namespace devio::filter_testing
