/*
 * Drives single HID devices through open, probe, read, write, loss and close against the scripted
 * backend. The fixture starts a bus before each test, since an open device registers its channel
 * there; a recorder turns what the device delivers into lines of text that tests compare. Reads
 * arrive on a read thread that runs while the device is open and somebody listens for reads, and
 * writes go out from a queue. Handlers are mostly attached with the immediate executor, so they
 * run on the device's own threads, which the tests about closing and releasing depend on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devio/hid/hid_bus.h"
#include "devio/hid/hid_device.h"
#include "devio/log/xlog.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/job_queue.h"
#include "devio/runtime/last_error.h"
#include "devio/runtime/sync_call.h"
#include "hid_fake_backend.h"
#include "ombi/platform/clock.h"
#include "ombi/testing/eventually.h"
#include "support/xlog_line_capture.h"

namespace devio {
namespace {

using ombi::testing::eventually;
using testing::fake_hid_backend;
using testing::vexil_collection;
namespace hid = ombi::platform::hid;

// Every event of a hardware device, in the order it came, as text.
class recorder : public Subscriber<IIHardwareDevice::Read>,
                 public Subscriber<IIHardwareDevice::Write>,
                 public Subscriber<IIHardwareDevice::FastDisconnect> {
public:
    // Runs on the delivering thread for every onRead, after it was recorded.
    std::function<void(const std::vector<Byte>&)> on_read;

    // Listening for reads is what lets the read thread run. It may come before or after open():
    // the thread starts once both are there.
    void listen(const std::shared_ptr<IHardwareDevice>& d, const executor& e) {
        Subscriber<IIHardwareDevice::Read>::subscribe(IHardwareDevice::read_producer(d), e);
        Subscriber<IIHardwareDevice::Write>::subscribe(IHardwareDevice::write_producer(d), e);
        Subscriber<IIHardwareDevice::FastDisconnect>::subscribe(
            IHardwareDevice::fast_disconnect_producer(d), e);
    }
    // Takes write completions only, so no read thread is started for the sake of the test.
    void listen_writes(const std::shared_ptr<IHardwareDevice>& d) {
        Subscriber<IIHardwareDevice::Write>::subscribe(IHardwareDevice::write_producer(d),
                                                       immediate_executor());
    }

    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::size_t count() const { return events().size(); }

    // The buffer needs two digits and the terminating zero; {0x10, 0xFF} gives "10ff" and no data
    // gives an empty string.
    static std::string hex(const std::vector<Byte>& data) {
        std::string out;
        char b[4];
        for (Byte x : data) {
            std::snprintf(b, sizeof b, "%02x", x);
            out += b;
        }
        return out;
    }

private:
    void add(std::string e) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(e));
    }
    // Recorded before on_read runs, so the event is in the list even when the handler closes or
    // releases the device. A read without data leaves two spaces, as in "read  87 20".
    void onRead(std::vector<Byte> data, unsigned error, unsigned length) override {
        add("read " + hex(data) + " " + std::to_string(error) + " " + std::to_string(length));
        if (on_read)
            on_read(data);
    }
    void onWrite(std::vector<Byte> data, ErrorCode code, unsigned sys) override {
        // The code is written as its number, 0 for Success, followed by the system's number.
        add("write " + hex(data) + " " + std::to_string(code) + " " + std::to_string(sys));
    }
    void onTrafficRead(std::vector<Byte> data, ErrorCode code, unsigned sys) override {
        add("traffic " + hex(data) + " " + std::to_string(code) + " " + std::to_string(sys));
    }
    void onFastDisconnect() override { add("fast"); }

    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

class bus_recorder : public Subscriber<IIHardwareBus::PlugUnplug> {
public:
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

private:
    void add(std::string e) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(e));
    }
    void onPlug(std::shared_ptr<IHardwareDevice> d) override { add("plug " + d->path()); }
    void onUnplug(std::shared_ptr<IHardwareDevice> d) override { add("unplug " + d->path()); }
    void onPowerChange(bool standBy) override { add(standBy ? "standby" : "resume"); }

    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// The last error means something only after a failure. A success gives a fresh ErrorInfo, so an
// older error cannot be mistaken for the outcome.
ErrorInfo outcome_of(future<void> f) {
    if (wait_for_completion(std::move(f)))
        return ErrorInfo();
    return get_last_error();
}

// Answers the product id query. 0x5A0F is split into 0x5A at byte 11 and 0x0F at byte 12, and byte
// 10 holds 1, a transport the parser accepts.
std::vector<Byte> answer_with_pid(std::uint16_t pid) {
    std::vector<Byte> r(20, 0);
    r[0] = 0x11;
    r[1] = 0xFF;
    r[2] = 0x02;
    r[3] = 0x0F;
    r[10] = 0x01;
    r[11] = static_cast<Byte>(pid >> 8);
    r[12] = static_cast<Byte>(pid);
    return r;
}

class HidDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { start_bus(); }

    // Starts the bus explicitly, because a device cannot register its channel with one that is not
    // running. The configuration adds a second-collection product and a Brennic product to the
    // maker's vendor id.
    void start_bus() {
        HidBus::Context c;
        c.backend = backend;
        c.jobs = jobs;
        c.identity.vendor_id = testing::fake_maker_vendor;
        c.identity.second_collection_product_id = 0x5B10;
        c.identity.brennic[0xAB12] = {0xFF0B, 0x0104};
        c.clock = &clock;
        bus = HidBus::create(c);
        ASSERT_TRUE(bus->lazyStart());
    }

    // Built directly and not through devices(), so no probe has opened the collection and the open
    // counters start at 0.
    std::shared_ptr<HidDevice> device(const std::string& path) {
        return std::make_shared<HidDevice>(bus, backend, path);
    }
    // A collection that shows no ids, so that opening it asks the device for its product.
    std::shared_ptr<testing::fake_collection> add_anonymous(const std::string& path) {
        hid::interface_info info = vexil_collection(path);
        // All three ids must be 0, and page and usage must be exactly the pair below; any other
        // anonymous collection is refused.
        info.vendor_id = info.product_id = info.version = 0;
        info.usage_page = 0xFF43;
        info.usage = 0x0202;
        return backend->add(info);
    }

    ombi::platform::manual_clock clock;
    std::shared_ptr<fake_hid_backend> backend = std::make_shared<fake_hid_backend>();
    job_queue jobs{"devio internal jobs", job_queue::nonblocking, 1};
    std::shared_ptr<HidBus> bus;
    recorder events; // outlives every device of a test
};

// Each row breaks one step of opening and expects that step's own code. Refusals by the collection
// rules happen on an open channel, which must be closed again; a failure inside the backend's open
// leaves no channel to close.
TEST_F(HidDeviceTest, OpenFailuresLeaveTheirCodes) {
    struct Row {
        const char* name;
        std::function<void(fake_hid_backend&, hid::interface_info&)> setup;
        ErrorCode code;
        std::uint32_t sys;
        bool channel_closed; // a channel was opened and closed again
        bool absent = false;
    };
    auto fail_at = [](hid::open_step step, hid::status status, int sys) {
        // Captures by value, since the returned function is called long after fail_at's parameters
        // are gone.
        return [=](fake_hid_backend& b, hid::interface_info& info) {
            b.fail_next_open(info.path, step, {status, sys, "scripted"});
        };
    };
    const std::vector<Row> rows = {
        {"not present", [](fake_hid_backend&, hid::interface_info&) {}, FailedToOpenDevice,
         hid::ERROR_FILE_NOT_FOUND, false, true},
        {"node refused",
         fail_at(hid::open_step::open_node, hid::status::failed, hid::ERROR_ACCESS_DENIED),
         FailedToOpenDevice, hid::ERROR_ACCESS_DENIED, false},
        {"ids unreadable",
         fail_at(hid::open_step::read_attributes, hid::status::failed, hid::ERROR_GEN_FAILURE),
         CannotGetHidAttributes, hid::ERROR_GEN_FAILURE, false},
        {"descriptor unreadable",
         fail_at(hid::open_step::read_descriptor, hid::status::failed, hid::ERROR_GEN_FAILURE),
         CannotGetPreparsedData, hid::ERROR_GEN_FAILURE, false},
        {"descriptor refused",
         fail_at(hid::open_step::parse_descriptor, hid::status::refused,
                 hid::ERROR_INVALID_PARAMETER),
         CannotGetHidCaps, hid::ERROR_INVALID_PARAMETER, false},
        {"foreign vendor",
         [](fake_hid_backend&, hid::interface_info& info) { info.vendor_id = 0x1234; },
         NotOmbriskVendorId, 0x1234, true},
        {"keyboard page", [](fake_hid_backend&, hid::interface_info& info) { info.usage_page = 1; },
         NonVendorUsagePage, 0, true},
        {"usage 3", [](fake_hid_backend&, hid::interface_info& info) { info.usage = 3; },
         NotVexilUsageCode, 0, true},
        {"two output reports",
         [](fake_hid_backend&, hid::interface_info& info) { info.output_capabilities = 2; },
         NotVexilUsageCode, 0, true},
    };
    // The bus's listing probe fails as open does.
    for (const bool probing : {false, true})
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (probing ? " (probe)" : ""));
            // Each row has its own path in each mode, so the counters and the scripted failures of
            // one case do not leak into the next.
            hid::interface_info info =
                vexil_collection(std::string("/hid/") + row.name + (probing ? "-probe" : ""));
            // Has to come before the add, as some rows edit the description that the backend is
            // about to be given.
            row.setup(*backend, info);
            auto c = backend->add(info);
            if (row.absent)
                c->present = false;
            auto d = device(info.path);
            // Clears what the previous row left, so the code below belongs to this attempt.
            set_last_error(Success, nullptr, 0);
            EXPECT_FALSE(probing ? d->probe() : d->open());
            EXPECT_EQ(get_last_error().code(), row.code);
            EXPECT_EQ(get_last_error().sys(), row.sys);
            EXPECT_EQ(c->opens, row.channel_closed ? 1 : 0);
            // Holds in both cases: 1 and 1 for a refused collection, 0 and 0 when no channel came
            // about.
            EXPECT_EQ(c->closes, c->opens);
            EXPECT_EQ(bus->tracked_handles(), 0u);
        }
}

TEST_F(HidDeviceTest, OpenWithoutPathOrBus) {
    // The empty path is turned down before anything else, with a code of its own.
    auto unnamed = device("");
    EXPECT_FALSE(unnamed->open());
    EXPECT_EQ(get_last_error().code(), DevicePathEmpty);

    backend->add(vexil_collection("/hid/a"));
    auto d = device("/hid/a");
    // The device does not keep the bus alive. The open that follows still gets its channel, finds
    // no bus to register it with, and closes it, which is the one close counted below.
    bus.reset();
    EXPECT_FALSE(d->open());
    EXPECT_EQ(get_last_error().code(), ShuttingDown);
    EXPECT_EQ(backend->collection("/hid/a")->closes, 1);
}

// A bus that exists but was not started is refused like one that is gone: the same ShuttingDown
// code, and the channel opened for the registration is closed again.
TEST_F(HidDeviceTest, BusNotStartedRefusesTheRegistration) {
    HidBus::Context c;
    c.backend = backend;
    c.jobs = jobs;
    c.identity.vendor_id = testing::fake_maker_vendor;
    c.clock = &clock;
    auto idle = HidBus::create(c);
    backend->add(vexil_collection("/hid/a"));
    auto d = std::make_shared<HidDevice>(idle, backend, "/hid/a");
    EXPECT_FALSE(d->open());
    EXPECT_EQ(get_last_error().code(), ShuttingDown);
    EXPECT_EQ(backend->collection("/hid/a")->closes, 1);
}

// Ids, name, bit, mask and key are kept from the first successful open. Later opens get a new
// channel but leave the identity as it was.
TEST_F(HidDeviceTest, IdentityIsReadAtTheFirstOpenOnly) {
    backend->add(vexil_collection("/hid/long"));
    auto d = device("/hid/long");
    ASSERT_TRUE(d->open());
    EXPECT_EQ(d->product_id(), 0x5A07);
    EXPECT_EQ(d->vendor_id(), testing::fake_maker_vendor);
    EXPECT_EQ(d->product_name(), "Receiver");
    EXPECT_EQ(d->report_length(), 20);
    EXPECT_EQ(d->collection_bit(), 2);
    EXPECT_EQ(d->collection_mask(), 3);
    // Bit 2 of mask 3 is part of a larger device, so the key is the parent's id and not the path.
    EXPECT_EQ(d->combine_key(), "usb-parent");
    EXPECT_EQ(d->feature_protocol(), ProtocolVexil20);
    EXPECT_EQ(bus->tracked_handles(), 1u);

    // Opening an open device asks nobody.
    EXPECT_TRUE(d->open());
    EXPECT_EQ(backend->open_calls(), 1);

    d->close();
    EXPECT_EQ(bus->tracked_handles(), 0u);
    // Changes what the backend would report; the name checked after the reopening shows that it
    // was not read again.
    backend->collection("/hid/long")->info.product = "Renamed";
    ASSERT_TRUE(d->open());
    EXPECT_EQ(backend->open_calls(), 2);
    EXPECT_EQ(d->product_name(), "Receiver");
}

// Bit and mask are both 1 here, so the collection is a whole device and is keyed by its own path.
TEST_F(HidDeviceTest, WholeDeviceAndBrennicCollectionsKeyByPath) {
    hid::interface_info brennic = vexil_collection("/hid/brennic");
    brennic.product_id = 0xAB12;
    brennic.usage_page = 0xFF0B;
    brennic.usage = 0x0104;
    backend->add(brennic);
    auto d = device("/hid/brennic");
    ASSERT_TRUE(d->open());
    EXPECT_EQ(d->feature_protocol(), ProtocolBrennicPlusPlus);
    EXPECT_EQ(d->combine_key(), "/hid/brennic");
    EXPECT_EQ(d->collection_bit(), 1);
    EXPECT_EQ(d->collection_mask(), 1);
}

// A collection without ids passes the rules by its shape, but its product is unknown until the
// device is asked. The answer is kept, so closing and opening again does not repeat the question.
TEST_F(HidDeviceTest, AnonymousCollectionIsAskedForItsProductOnce) {
    auto c = add_anonymous("/hid/anon");
    int questions = 0;
    // Answers from inside the write, so the reply is already waiting when the device starts to
    // look for it.
    c->on_write = [&](const hid::bytes& report) {
        if (report == hidProductIdQuery()) {
            ++questions;
            backend->last_channel("/hid/anon")->input(answer_with_pid(0x5A0F));
        }
    };
    auto d = device("/hid/anon");
    ASSERT_TRUE(d->open());
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(d->product_id(), 0x5A0F);
    // The node itself shows vendor 0; after the answer the device counts as the configured
    // maker's.
    EXPECT_EQ(d->vendor_id(), testing::fake_maker_vendor);
    d->close();
    ASSERT_TRUE(d->open());
    EXPECT_EQ(questions, 1);
}

// The probe has to talk to the device to learn its product, yet the bus must not see a handle for
// it, neither during the question nor after the probe.
TEST_F(HidDeviceTest, TheProbeAsksAnAnonymousCollectionWithoutRegisteringIt) {
    auto c = add_anonymous("/hid/anon");
    int questions = 0;
    // A count that cannot occur here, so the 0 checked below proves that the handler ran and
    // looked.
    std::size_t tracked_while_asked = 99;
    c->on_write = [&](const hid::bytes& report) {
        if (report == hidProductIdQuery()) {
            ++questions;
            tracked_while_asked = bus->tracked_handles();
            backend->last_channel("/hid/anon")->input(answer_with_pid(0x5A0F));
        }
    };
    auto d = device("/hid/anon");
    ASSERT_TRUE(d->probe());
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(tracked_while_asked, 0u);
    EXPECT_EQ(d->product_id(), 0x5A0F);
    EXPECT_EQ(c->opens, 1);
    EXPECT_EQ(c->closes, 1);
    EXPECT_EQ(bus->tracked_handles(), 0u);
    // The identity stays: opening for use asks nobody and registers the channel.
    ASSERT_TRUE(d->open());
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(bus->tracked_handles(), 1u);
    d->close();
}

// The wait for the product id ends by the clock, not by the first report that comes in. An answer
// that does not fit is passed over and the waiting goes on.
TEST_F(HidDeviceTest, AnonymousCollectionThatDoesNotAnswerIsRefused) {
    auto c = add_anonymous("/hid/mute");
    // Answers of the wrong kind do not count.
    std::atomic<bool> asked{false};
    c->on_write = [&](const hid::bytes&) {
        std::vector<Byte> wrong = answer_with_pid(0x5A0F);
        // Without a usable transport the parser gives no product, although the id bytes are in
        // place.
        wrong[10] = 0;
        backend->last_channel("/hid/mute")->input(wrong);
        asked = true;
    };
    auto d = device("/hid/mute");
    // Starts as true, so the false below has to come from open().
    bool opened = true;
    std::thread opener([&] { opened = d->open(); });
    // Once the question is out, the only wait on the clock is the one for the answer.
    ASSERT_TRUE(eventually([&] { return asked.load(); }));
    // Advancing is useful only once the open is waiting; time that passes earlier would not count
    // towards its timeout.
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(HidDevice::product_id_timeout);
    opener.join();
    EXPECT_FALSE(opened);
    // One question went out: the device does not ask again before giving up.
    EXPECT_EQ(c->written.size(), 1u);
    EXPECT_EQ(bus->tracked_handles(), 0u);
    EXPECT_EQ(c->closes, c->opens);
}

// The device is not opened here, and the first write that fits opens it. A refusal for length must
// not reach the channel, but it still completes with an event.
TEST_F(HidDeviceTest, WritesChooseTheReportIdAndPad) {
    backend->add(vexil_collection("/hid/short", false));
    auto d = device("/hid/short");
    events.listen_writes(d);
    struct Row {
        const char* name;
        std::vector<Byte> data;
        ErrorCode code;
        std::string written; // hex of what reached the channel; empty: nothing
    };
    const std::vector<Row> rows = {
        {"3 bytes become a short report", {0x00, 0xFF, 0x81}, Success, "10ff8100000000"},
        {"20 bytes do not fit", std::vector<Byte>(20, 0x11), WriteExceedsCollectionSize, ""},
        {"empty", {}, WriteTooShort, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto c = backend->collection("/hid/short");
        const std::size_t before = c->written.size();
        const std::size_t seen = events.count();
        // The future and the completion event are separate reports of one write. The event may
        // come later, so it is waited for below.
        ErrorInfo result = outcome_of(d->write(row.data, false));
        EXPECT_EQ(result.code(), row.code);
        ASSERT_TRUE(eventually([&] { return events.count() > seen; }));
        if (row.written.empty()) {
            EXPECT_EQ(c->written.size(), before);
            // The two spaces are an empty byte list: a write refused for its length names no
            // bytes, even when 20 were passed in.
            EXPECT_EQ(events.events().back(), "write  " + std::to_string(row.code) + " 0");
        } else {
            ASSERT_EQ(c->written.size(), before + 1);
            EXPECT_EQ(recorder::hex(c->written.back()), row.written);
            // Shows the report as it went out, with the id in byte 0 and the padding, and not the
            // three bytes that were passed in.
            EXPECT_EQ(events.events().back(), "write " + row.written + " 0 0");
        }
    }
}

// A stalled write becomes WriteTimeout without a system number. Other channel failures become
// WriteError and keep the number the channel gave.
TEST_F(HidDeviceTest, WriteFailuresCarryTheirNumbers) {
    auto c = backend->add(vexil_collection("/hid/long"));
    auto d = device("/hid/long");
    events.listen_writes(d);
    struct Row {
        const char* name;
        hid::result channel;
        ErrorCode code;
        std::uint32_t sys;
    };
    const std::vector<Row> rows = {
        {"timed out", {hid::status::timed_out, 0, "stalled"}, WriteTimeout, 0},
        {"failed",
         {hid::status::failed, hid::ERROR_GEN_FAILURE, "EPROTO"},
         WriteError,
         hid::ERROR_GEN_FAILURE},
        {"gone",
         {hid::status::not_connected, hid::ERROR_DEVICE_NOT_CONNECTED, "ENODEV"},
         WriteError,
         hid::ERROR_DEVICE_NOT_CONNECTED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            // The device writes from a thread of its own, so the list of scripted outcomes is
            // shared and needs the collection's mutex.
            std::lock_guard<std::mutex> lock(c->mutex);
            c->write_outcomes.push_back(row.channel);
        }
        const std::size_t seen = events.count();
        ErrorInfo result = outcome_of(d->write({0x11, 0xFF, 0x00, 0x1A}, false));
        EXPECT_EQ(result.code(), row.code);
        EXPECT_EQ(result.sys(), row.sys);
        ASSERT_TRUE(eventually([&] { return events.count() > seen; }));
        // The completion names the bytes that were to go out.
        std::vector<Byte> padded = {0x11, 0xFF, 0x00, 0x1A};
        // The four bytes grow to the 20 of the long collection before they are sent, so the event
        // shows the padded report even though sending failed.
        padded.resize(20, 0);
        EXPECT_EQ(events.events().back(), "write " + recorder::hex(padded) + " " +
                                              std::to_string(row.code) + " " +
                                              std::to_string(row.sys));
        // The next write goes out normally.
        EXPECT_EQ(outcome_of(d->write({0x11, 0xFF, 0x00, 0x1A}, false)).code(), Success);
    }
}

// The read thread is what delivers a reply. Such a write is therefore refused while no read thread
// runs, and also on the read thread itself, where waiting would keep the reply from being read.
TEST_F(HidDeviceTest, RepliesNeedTheReadThreadAndMayNotBeAwaitedOnIt) {
    backend->add(vexil_collection("/hid/long"));
    auto d = device("/hid/long");
    // The device is open but nobody listens for reads yet, so there is no read thread.
    ASSERT_TRUE(d->open());
    EXPECT_EQ(outcome_of(d->write({0x11, 0xFF, 0x00, 0x1A}, true)).code(),
              CannotPerformWriteWithoutReadThreadRunning);

    std::atomic<int> on_thread_code{-1};
    std::atomic<int> queued_code{-1};
    // Runs on the read thread, as the recorder listens with the immediate executor. The refused
    // write and the plain one are made in the same delivery, so the difference lies in the second
    // argument alone.
    events.on_read = [&](const std::vector<Byte>&) {
        // A handler on the read thread that would wait for its own reply.
        future<void> blocking = d->write({0x11, 0xFF, 0x00, 0x1A}, true);
        on_thread_code = outcome_of(std::move(blocking)).code();
        future<void> plain = d->write({0x11, 0xFF, 0x00, 0x2A}, false);
        plain.ignore();
        queued_code = 0;
    };
    events.listen(d, immediate_executor());
    ASSERT_TRUE(eventually([&] { return d->read_thread_running(); }));
    backend->last_channel("/hid/long")->input(std::vector<Byte>(20, 0x11));
    // Set last in the handler, so when it is 0 the other code has been stored too.
    ASSERT_TRUE(eventually([&] { return queued_code == 0; }));
    EXPECT_EQ(on_thread_code, CannotPerformBlockingWriteOnReadThread);
    auto c = backend->collection("/hid/long");
    // Exactly one report went out, and its byte 3 is 0x2A: the refused write with 0x1A did not
    // reach the channel.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(c->mutex);
        return c->written.size() == 1 && c->written[0][3] == 0x2A;
    }));
    events.on_read = nullptr;
    // From another thread the same write waits for nothing it cannot get.
    EXPECT_EQ(outcome_of(d->write({0x11, 0xFF, 0x00, 0x1A}, true)).code(), Success);
}

// Each read gives two events, the traffic copy first and the read after it, so three inputs make
// six.
TEST_F(HidDeviceTest, ReportsArriveAsTrafficAndRead) {
    backend->add(vexil_collection("/hid/long"));
    auto d = device("/hid/long");
    events.listen(d, immediate_executor());
    ASSERT_TRUE(d->open());
    ASSERT_TRUE(eventually([&] { return d->read_thread_running(); }));
    auto channel = backend->last_channel("/hid/long");
    std::vector<Byte> report(20, 0);
    report[0] = 0x11;
    report[1] = 0x01;
    channel->input(report);
    // A report the backend refused is a failed read; reading goes on.
    channel->input({}, {hid::status::refused, hid::ERROR_INVALID_PARAMETER, "too long"});
    channel->input(report);
    ASSERT_TRUE(eventually([&] { return events.count() == 6; }));
    const std::string hex = recorder::hex(report);
    // The refused report carries no bytes. Its system number is 87, ERROR_INVALID_PARAMETER, while
    // the traffic copy keeps code 0 and the read still names 20 as its length.
    EXPECT_EQ(events.events(),
              (std::vector<std::string>{"traffic " + hex + " 0 0", "read " + hex + " 0 20",
                                        "traffic  0 87", "read  87 20", "traffic " + hex + " 0 0",
                                        "read " + hex + " 0 20"}));
}

// A report's parameters can be the serial number or the unit id: a traffic line above debug
// level shows where the report went and nothing after that, whichever level the log keeps.
TEST_F(HidDeviceTest, TrafficLinesShowTheParametersOnlyAtDebugLevel) {
    struct row {
        const char* what;
        std::uint32_t level;
        bool whole_at_debug;
    };
    const row rows[] = {{"a log that keeps debug lines", xlog_level_debug, true},
                        {"a log that keeps info lines", xlog_level_info, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        testing::xlog_line_capture log;
        // Each round sets the level for its own capture, and the path made from the level keeps
        // the rounds on separate collections.
        xlog_state::current().console_level = r.level;
        const std::string path = std::string("/hid/traffic-") + std::to_string(r.level);
        backend->add(vexil_collection(path));
        auto d = device(path);
        events.listen(d, immediate_executor());
        ASSERT_TRUE(d->open());
        ASSERT_TRUE(eventually([&] { return d->read_thread_running(); }));
        // A serial number answer ("2131LZ") and a question carrying the same bytes.
        std::vector<Byte> report = {0x11, 0xFF, 0x02, 0x2A, '2', '1', '3', '1', 'L', 'Z'};
        report.resize(20, 0);
        const std::size_t before = events.count();
        backend->last_channel(path)->input(report);
        // Both the traffic copy and the read must be in before the log is examined, so the "[R]"
        // line is there.
        ASSERT_TRUE(eventually([&] { return events.count() >= before + 2; }));
        // Sends the same bytes out, so that the "[W]" line can be held to the same rule as the
        // "[R]" line.
        EXPECT_TRUE(wait_for_completion(d->write(report, false)));

        for (const char* direction : {"[R]", "[W]"}) {
            SCOPED_TRACE(direction);
            // Lines are sorted by how they begin: rfind with position 0 matches only at the start,
            // so a "DEBUG" later in a line does not count.
            std::vector<std::string> info, debug;
            for (const std::string& line : log.lines_containing("-hid- ")) {
                if (line.find(direction) == std::string::npos)
                    continue;
                (line.rfind("DEBUG", 0) == 0 ? debug : info).push_back(line);
            }
            // The first four bytes may be shown, followed by dots. "32 31 33" is "213", the start
            // of the serial number, and must not appear.
            for (const std::string& line : info) {
                EXPECT_NE(line.find("11 ff 02 2a ..."), std::string::npos) << line;
                EXPECT_EQ(line.find("32 31 33"), std::string::npos) << line;
            }
            // A log that keeps debug lines gets the whole report in one debug line and no
            // shortened line beside it; otherwise one shortened line stands in for it.
            if (r.whole_at_debug) {
                EXPECT_TRUE(info.empty());
                ASSERT_EQ(debug.size(), 1u);
                EXPECT_NE(debug[0].find("11 ff 02 2a 32 31 33 31 4c 5a"), std::string::npos)
                    << debug[0];
            } else {
                EXPECT_EQ(info.size(), 1u);
                EXPECT_TRUE(debug.empty());
            }
        }
        d->close();
    }
}

// Loss is declared after sixteen failed reads in a row. Refused reports do not count towards it,
// and a good report starts the count again.
TEST_F(HidDeviceTest, OnlyReadsThatKeepFailingCountAsLoss) {
    backend->add(vexil_collection("/hid/long"));
    auto d = device("/hid/long");
    events.listen(d, immediate_executor());
    ASSERT_TRUE(d->open());
    ASSERT_TRUE(eventually([&] { return d->read_thread_running(); }));
    auto channel = backend->last_channel("/hid/long");
    const hid::result refused{hid::status::refused, hid::ERROR_INVALID_PARAMETER, "too long"};
    const hid::result failed{hid::status::failed, hid::ERROR_GEN_FAILURE, "EPROTO"};
    // Malformed reports use up reports; however many come, the device is still there.
    for (int i = 0; i < 40; ++i)
        channel->input({}, refused);
    // Failures with a report between them do not add up either.
    for (int i = 0; i < 15; ++i)
        channel->input({}, failed);
    // Without this report the two runs of 15 would make 30 failures in a row, well past the limit.
    channel->input(std::vector<Byte>(20, 0x11));
    for (int i = 0; i < 15; ++i)
        channel->input({}, failed);
    // Two events for each of the 71 inputs make 142. No "fast" is among them, or the exact count
    // would not be met.
    ASSERT_TRUE(eventually([&] { return events.count() == 2u * (40 + 15 + 1 + 15); }));
    EXPECT_TRUE(d->read_thread_running());
    EXPECT_FALSE(d->removed());
    // The sixteenth in a row: a channel that only fails is taken for lost.
    channel->input({}, failed);
    // The last failure adds three events instead of two, its traffic copy, its read and then
    // "fast", which makes 145.
    ASSERT_TRUE(eventually([&] { return events.count() == 2u * (40 + 15 + 1 + 15) + 3; }));
    EXPECT_EQ(events.events().back(), "fast");
    EXPECT_TRUE(d->removed());
}

struct LossCase {
    const char* name;
    bool bus_alive;
};

// Runs the loss test once with the bus and once without it. The device has to reach the same end
// by itself, because a bus that is gone cannot tell it anything.
class HidDeviceLossTest : public HidDeviceTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(HidDeviceLossTest, DeviceLossGivesThreeEventsAndBlocksReopening) {
    backend->add(vexil_collection("/hid/long"));
    auto d = device("/hid/long");
    bus_recorder plugs;
    // With the immediate executor the unplug is recorded during the announcement, so it can be
    // compared below without polling.
    plugs.subscribe(bus, immediate_executor());
    events.listen(d, immediate_executor());
    ASSERT_TRUE(d->open());
    ASSERT_TRUE(eventually([&] { return d->read_thread_running(); }));
    if (!GetParam().bus_alive)
        bus.reset();

    backend->last_channel("/hid/long")->vanish();
    ASSERT_TRUE(eventually([&] { return !d->read_thread_running(); }));
    ASSERT_TRUE(eventually([&] { return events.count() >= 3; }));
    // 1167 is ERROR_DEVICE_NOT_CONNECTED. The traffic copy now carries code 5, and the read names
    // a length of 0, unlike a refused report, which keeps 20.
    EXPECT_EQ(events.events(),
              (std::vector<std::string>{"traffic  5 1167", "read  1167 0", "fast"}));
    if (GetParam().bus_alive) {
        // Checked without waiting: the bus must have been told by the time "fast" is recorded. One
        // unplug is expected, not one for each event.
        EXPECT_EQ(plugs.events(), (std::vector<std::string>{"unplug /hid/long"}));
    }

    // Gone is gone, whether or not a bus heard of it.
    EXPECT_TRUE(d->removed());
    // A removed device object does not come back. Open and write are turned down before the
    // backend is asked, which the single open call below confirms; a returning device is a new
    // object.
    EXPECT_FALSE(d->open());
    EXPECT_EQ(get_last_error().code(), DeviceRemoved);
    EXPECT_EQ(outcome_of(d->write({0x11, 0xFF, 0, 0}, false)).code(), DeviceRemoved);
    EXPECT_EQ(backend->open_calls(), 1);
}

INSTANTIATE_TEST_SUITE_P(Buses, HidDeviceLossTest,
                         ::testing::Values(LossCase{"bus alive", true},
                                           LossCase{"bus gone", false}),
                         [](const ::testing::TestParamInfo<LossCase>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so the row names with their spaces cannot be used.
                             return info.param.bus_alive ? "BusAlive" : "BusGone";
                         });

// Here the bus acts first: it closes the handle it tracks, and the read pending on it ends. That
// has to look like a loss noticed by the device, with the same three events, and not like a
// close() by the owner.
TEST_F(HidDeviceTest, ChannelClosedByTheBusOnRemovalCountsAsLoss) {
    backend->add(vexil_collection("/hid/long"));
    auto d = device("/hid/long");
    events.listen(d, immediate_executor());
    ASSERT_TRUE(d->open());
    ASSERT_TRUE(eventually([&] { return d->read_thread_running(); }));
    // The removal reaches the bus before the read notices anything.
    hid::event removal;
    removal.what = hid::event::kind::removal;
    removal.info.path = "/hid/long";
    backend->announce(removal);
    ASSERT_TRUE(eventually([&] { return !d->read_thread_running(); }));
    ASSERT_TRUE(eventually([&] { return events.count() >= 3; }));
    EXPECT_EQ(events.events(),
              (std::vector<std::string>{"traffic  5 1167", "read  1167 0", "fast"}));
    EXPECT_TRUE(d->removed());
}

// Nobody listens for reads, so no read thread notices that the channel was closed, and the device
// is not marked as removed. open() must see that its channel is dead and fetch another, or it
// would report success on a closed one.
TEST_F(HidDeviceTest, OpenAfterTheBusClosedTheChannelReopens) {
    backend->add(vexil_collection("/hid/long"));
    auto d = device("/hid/long");
    ASSERT_TRUE(d->open());
    hid::event removal;
    removal.what = hid::event::kind::removal;
    removal.info.path = "/hid/long";
    backend->announce(removal); // a removal the device itself never read
    ASSERT_TRUE(eventually([&] { return !backend->last_channel("/hid/long")->is_open(); }));
    ASSERT_TRUE(d->open());
    EXPECT_EQ(backend->open_calls(), 2);
    // One handle and not two: the closed channel is no longer tracked.
    EXPECT_EQ(bus->tracked_handles(), 1u);
}

// Closing stops the write queue. The write already at the channel keeps its result, while the one
// behind it fails with JobQueueStopped, so no future is left waiting.
TEST_F(HidDeviceTest, CloseFailsQueuedWritesAndCanBeRepeated) {
    auto c = backend->add(vexil_collection("/hid/long"));
    auto d = device("/hid/long");
    ASSERT_TRUE(d->open());
    // The first write closes the device from the writer's own thread once a second write is
    // queued behind it.
    std::mutex mutex;
    std::condition_variable changed;
    bool second_queued = false;
    std::atomic<bool> closed{false};
    c->on_write = [&](const hid::bytes&) {
        std::unique_lock<std::mutex> lock(mutex);
        // Without this wait the close could come before the second write is queued, and that write
        // would then not be in the stopped queue.
        changed.wait(lock, [&] { return second_queued; });
        // Releases the lock before closing, so that close() does not run while the test's mutex is
        // held.
        lock.unlock();
        d->close();
        closed = true;
    };
    future<void> first = d->write({0x11, 0xFF, 0, 1}, false);
    future<void> second = d->write({0x11, 0xFF, 0, 2}, false);
    {
        std::lock_guard<std::mutex> lock(mutex);
        second_queued = true;
    }
    changed.notify_all();
    EXPECT_EQ(outcome_of(std::move(second)).code(), JobQueueStopped);
    EXPECT_EQ(outcome_of(std::move(first)).code(), Success);
    // Set after close() has returned on the writer's thread, so the repeated close below does not
    // overlap with it.
    ASSERT_TRUE(eventually([&] { return closed.load(); }));
    d->close(); // again: nothing left to close
    EXPECT_EQ(bus->tracked_handles(), 0u);
    EXPECT_EQ(c->closes, c->opens);
    // A fresh queue takes the next write.
    c->on_write = nullptr;
    EXPECT_EQ(outcome_of(d->write({0x11, 0xFF, 0, 3}, false)).code(), Success);
    std::lock_guard<std::mutex> lock(c->mutex);
    // The reports ending in 1 and 3 were written. The one ending in 2 was dropped with its queue
    // and did not go out later.
    ASSERT_EQ(c->written.size(), 2u);
    EXPECT_EQ(c->written[1][3], 3);
}

// The handler closes the device on the thread that close() would otherwise have to wait for. The
// call must return, and the device must be ready for another open.
TEST_F(HidDeviceTest, CloseFromTheReadThreadDetaches) {
    backend->add(vexil_collection("/hid/long"));
    auto d = device("/hid/long");
    std::atomic<bool> closed{false};
    events.on_read = [&](const std::vector<Byte>&) {
        d->close();
        closed = true;
    };
    events.listen(d, immediate_executor());
    ASSERT_TRUE(d->open());
    ASSERT_TRUE(eventually([&] { return d->read_thread_running(); }));
    auto first = backend->last_channel("/hid/long");
    first->input(std::vector<Byte>(20, 0x11));
    ASSERT_TRUE(eventually([&] { return closed.load(); }));
    // Checked as soon as close() has returned, although the old thread may still be leaving its
    // handler.
    EXPECT_FALSE(d->read_thread_running());
    // Otherwise the report sent to the new channel would close the device once more.
    events.on_read = nullptr;
    // The device stays usable: a new open reads on a new thread.
    ASSERT_TRUE(d->open());
    ASSERT_TRUE(eventually([&] { return d->read_thread_running(); }));
    backend->last_channel("/hid/long")->input(std::vector<Byte>(20, 0x22));
    // Two events for each of the two reports. The close adds none, and in particular no "fast",
    // since closing is not a loss.
    EXPECT_TRUE(eventually([&] { return events.count() == 4; }));
}

// The last reference is dropped in a read handler, so the read thread goes on after the device is
// destroyed and must not use it any more.
TEST_F(HidDeviceTest, ReleasedOnTheReadThreadEndsWithoutTouchingIt) {
    backend->add(vexil_collection("/hid/long"));
    auto d = device("/hid/long");
    std::weak_ptr<HidDevice> weak = d;
    // From here on this is the only strong reference the test holds; the handler takes it away.
    std::shared_ptr<HidDevice> last = d;
    d.reset();
    std::atomic<bool> released{false};
    // Guards `last`, which the test thread uses while setting up and the read thread moves from.
    std::mutex owner;
    events.on_read = [&](const std::vector<Byte>&) {
        std::shared_ptr<HidDevice> gone;
        {
            std::lock_guard<std::mutex> lock(owner);
            // Moved out under the lock and released after it, so the destructor does not run with
            // the mutex held.
            gone = std::move(last);
        }
        gone.reset(); // the destructor runs here, on the read thread
        released = true;
    };
    {
        std::lock_guard<std::mutex> lock(owner);
        events.listen(last, immediate_executor());
        ASSERT_TRUE(last->open());
        ASSERT_TRUE(eventually([&] { return last->read_thread_running(); }));
    }
    backend->last_channel("/hid/long")->input(std::vector<Byte>(20, 0x11));
    ASSERT_TRUE(eventually([&] { return released.load(); }));
    // Checked without polling: the read thread must not hold a strong reference of its own during
    // a delivery, or the device would still be alive here.
    EXPECT_TRUE(weak.expired());
    // Only the traffic copy and the read it was released in; nothing after.
    EXPECT_EQ(events.count(), 2u);
    events.on_read = nullptr;
}

// After a timeout the device asks whether its path is still present. If it is not, the answer is
// false and the bus announces the unplug.
TEST_F(HidDeviceTest, ConnectionCheckAfterTimeout) {
    backend->add(vexil_collection("/hid/long"));
    backend->add(vexil_collection("/hid/other"));
    bus_recorder plugs;
    plugs.subscribe(bus, immediate_executor());
    auto present = device("/hid/long");
    EXPECT_TRUE(present->verify_connection_following_timeout());

    // This path was not added to the backend, while two others are there: what counts is the
    // device's own path and not whether the listing is empty.
    auto lost = device("/hid/lost");
    EXPECT_FALSE(lost->verify_connection_following_timeout());
    EXPECT_EQ(plugs.events(), (std::vector<std::string>{"unplug /hid/lost"}));

    bus.reset();
    // With no bus left there is nothing to look the path up with, and the same device now counts
    // as connected. A missing bus is not taken as proof of a loss.
    EXPECT_TRUE(lost->verify_connection_following_timeout());
}

} // namespace
} // namespace devio
