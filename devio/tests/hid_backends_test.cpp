/*
 * Runs one set of HidBus and HidDevice tests over two rigs that share the hardware interface. The
 * fixture picks the rig from the test parameter and builds the bus on that rig's backend; a test
 * then plugs, unplugs and sends through the rig and checks what the bus, its devices and the
 * subscribed logs show. Events may arrive on other threads, so the logs are locked and the tests
 * poll with eventually(). One further test drives the simulator alone, with a manual clock, to
 * check the write time-out.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "devio/hid/hid_bus.h"
#include "devio/hid/hid_device.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/job_queue.h"
#include "devio/runtime/last_error.h"
#include "devio/runtime/sync_call.h"
#include "ombi/platform/clock.h"
#include "ombi/platform/hid.h"
#include "ombi/platform/hid_hidraw.h"
#include "ombi/platform/hid_sim.h"
#include "ombi/testing/eventually.h"

// The HID bus and device over both platform backends: the simulator's, and hidraw's over a
// fake udev tree whose device nodes are socketpairs. What holds for one must hold for the other.

namespace devio {
namespace {

using ombi::testing::eventually;
namespace hid = ombi::platform::hid;
using bytes = hid::bytes;

// Used both for the plugged devices and for the identity given to the bus, so the two must stay
// the same for anything to be listed.
constexpr std::uint16_t kVendor = 0x7A50;
constexpr std::uint16_t kReceiverPid = 0x5A01;

// One vendor collection of one input and one output report of `data` bytes after the id.
bytes vendor_collection(std::uint16_t usage, std::uint8_t report_id, std::uint8_t data) {
    // The usage is cut to one byte in each place, so it must fit in 0xFF. The count leaves out the
    // report id: 6 makes a report of 7 bytes, 19 one of 20.
    return {0x06,
            0x00,
            0xFF,
            0x09,
            static_cast<std::uint8_t>(usage),
            0xA1,
            0x01,
            0x85,
            report_id,
            0x75,
            0x08,
            0x95,
            data,
            0x15,
            0x00,
            0x26,
            0xFF,
            0x00,
            0x09,
            static_cast<std::uint8_t>(usage),
            0x81,
            0x00,
            0x09,
            static_cast<std::uint8_t>(usage),
            0x91,
            0x00,
            0xC0};
}

// A boot keyboard: a standard page the library leaves alone.
bytes keyboard_descriptor() {
    return {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7,
            0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01,
            0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01,
            0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0xC0};
}

// "The hardware", whichever backend stands for it.
class hardware {
public:
    // The fixture deletes the rig through a pointer to this base, so the destructor must be
    // virtual.
    virtual ~hardware() = default;
    virtual std::shared_ptr<hid::backend> backend() = 0;
    // Plugs a receiver (short and long collections of one device) or a keyboard; returns a
    // handle for the other calls.
    virtual std::string plug(const std::string& port, bool receiver) = 0;
    virtual void unplug(const std::string& handle) = 0;
    // The report is complete, with its id as the first byte; the id decides which collection gets
    // it.
    virtual void send(const std::string& handle, const bytes& report) = 0;
    // The next output report the device got, empty when none came in time.
    virtual bytes received(const std::string& handle) = 0;
};

class sim_hardware final : public hardware {
public:
    explicit sim_hardware(ombi::platform::clock& time)
        : backend_(std::make_shared<hid::sim_backend>(time)) {}
    std::shared_ptr<hid::backend> backend() override { return backend_; }

    std::string plug(const std::string& port, bool receiver) override {
        const std::string path = "sim:" + port;
        std::vector<hid::interface_info> list;
        if (receiver) {
            // Must describe the same device as the descriptors in hidraw_hardware::plug. i = 0
            // gives usage 1, id 0x10 and 7 bytes; i = 1 gives usage 2, id 0x11 and 20 bytes.
            for (int i = 0; i < 2; ++i) {
                hid::interface_info c;
                c.vendor_id = kVendor;
                c.product_id = kReceiverPid;
                c.version = 0x1201;
                c.product = "USB Receiver";
                c.usage_page = 0xFF00;
                c.usage = static_cast<std::uint16_t>(i + 1);
                c.input_report_length = c.output_report_length = i == 0 ? 7 : 20;
                c.input_report_ids = c.output_report_ids = {static_cast<std::uint8_t>(0x10 + i)};
                c.input_capabilities = c.output_capabilities = 1;
                list.push_back(c);
            }
        } else {
            // The vendor id is the receiver's, so the vendor alone does not keep the keyboard out
            // of the listing; its usage page does differ.
            hid::interface_info c;
            c.vendor_id = kVendor;
            c.product_id = 0x6A1C;
            c.usage_page = 0x0001;
            c.usage = 0x0006;
            c.input_report_length = 9;
            c.output_report_length = 2;
            c.input_report_ids = c.output_report_ids = {0};
            c.input_capabilities = 2;
            c.output_capabilities = 1;
            list.push_back(c);
        }
        // The callback holds the log itself and not this object, because the backend that keeps
        // the callback is shared and may outlive the rig.
        auto shared = outputs_;
        EXPECT_TRUE(backend_->plug(path, list,
                                   [shared, path](const hid::interface_info&, const bytes& report) {
                                       std::lock_guard<std::mutex> lock(shared->mutex);
                                       // Both collections of a receiver log under the one handle,
                                       // in the order their reports went out.
                                       shared->reports[path].push_back(report);
                                       return true;
                                   }));
        return path;
    }
    void unplug(const std::string& handle) override { EXPECT_TRUE(backend_->unplug(handle)); }
    void send(const std::string& handle, const bytes& report) override {
        // Routed to the collection of the report's id, as one kernel node does.
        EXPECT_TRUE(backend_->input(handle, report));
    }
    // Takes the oldest report out of the log, so repeated calls walk through the writes in order.
    // If none comes before eventually() gives up, got is still empty.
    bytes received(const std::string& handle) override {
        bytes got;
        eventually([&] {
            std::lock_guard<std::mutex> lock(outputs_->mutex);
            auto& list = outputs_->reports[handle];
            if (list.empty())
                return false;
            got = list.front();
            list.erase(list.begin());
            return true;
        });
        return got;
    }

private:
    struct outputs {
        std::mutex mutex;
        std::map<std::string, std::vector<bytes>> reports;
    };
    std::shared_ptr<outputs> outputs_ = std::make_shared<outputs>();
    std::shared_ptr<hid::sim_backend> backend_;
};

class hidraw_hardware final : public hardware {
public:
    explicit hidraw_hardware(ombi::platform::clock& time)
        : system_(std::make_shared<hid::fake_hidraw_system>()),
          backend_(hid::make_hidraw_backend(system_, time)) {}
    std::shared_ptr<hid::backend> backend() override { return backend_; }

    std::string plug(const std::string& port, bool receiver) override {
        hid::fake_hidraw_system::node_spec spec;
        spec.port = port;
        spec.vendor_id = kVendor;
        spec.product_id = receiver ? kReceiverPid : 0x6A1C;
        spec.version = 0x1201;
        spec.product = receiver ? "USB Receiver" : "Keyboard";
        if (receiver) {
            // The two descriptors are joined into one, so a single node carries both collections.
            // The data counts 6 and 19 give the same 7 and 20 byte reports as the simulated
            // receiver.
            spec.descriptor = vendor_collection(1, 0x10, 6);
            const bytes long_one = vendor_collection(2, 0x11, 19);
            spec.descriptor.insert(spec.descriptor.end(), long_one.begin(), long_one.end());
        } else {
            spec.descriptor = keyboard_descriptor();
        }
        return system_->add_node(spec);
    }
    void unplug(const std::string& handle) override { system_->remove_node(handle); }
    void send(const std::string& handle, const bytes& report) override {
        // The kernel gives every open of the node every report; each collection keeps its own.
        // Ends whose host side has closed (the listing's probes) refuse it.
        int taken = 0;
        // Only ends that accept the whole report are counted, and at least one must. A test
        // therefore has to open the device before it sends.
        for (int fd : system_->device_ends(handle)) {
            // MSG_NOSIGNAL turns a send to a closed peer into an error return; otherwise SIGPIPE
            // would end the test process.
            if (fd >= 0 && ::send(fd, report.data(), report.size(), MSG_NOSIGNAL) ==
                               static_cast<ssize_t>(report.size()))
                ++taken;
        }
        EXPECT_GT(taken, 0);
    }
    bytes received(const std::string& handle) override {
        bytes got;
        eventually([&] {
            // Every end of the node is polled and the first with data wins, so the result does not
            // tell which open handle wrote it.
            for (int fd : system_->device_ends(handle)) {
                if (fd < 0)
                    continue;
                // Larger than the longest report here, 20 bytes, and cut down to what arrived.
                bytes buffer(64);
                // MSG_DONTWAIT keeps an idle end from blocking the loop. An end with no data gives
                // -1 and a closed one 0, and both are passed over.
                const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n > 0) {
                    buffer.resize(static_cast<std::size_t>(n));
                    got = buffer;
                    return true;
                }
            }
            return false;
        });
        return got;
    }

private:
    // Must be declared before backend_, which the constructor builds from it; members are
    // initialized in the order of declaration.
    std::shared_ptr<hid::fake_hidraw_system> system_;
    std::shared_ptr<hid::backend> backend_;
};

class plug_log : public Subscriber<IIHardwareBus::PlugUnplug> {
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
    // The tests cut these prefixes off by length, 5 characters for "plug " and 7 for "unplug ", so
    // the wording here and the offsets there must change together.
    void onPlug(std::shared_ptr<IHardwareDevice> d) override { add("plug " + d->path()); }
    void onUnplug(std::shared_ptr<IHardwareDevice> d) override { add("unplug " + d->path()); }
    // Logged so that an unexpected power event spoils the exact event counts the tests wait for.
    void onPowerChange(bool standBy) override { add("power"); }

    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

class read_log : public Subscriber<IIHardwareDevice::Read>,
                 public Subscriber<IIHardwareDevice::FastDisconnect> {
public:
    std::vector<bytes> reads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reads_;
    }
    int fast() const { return fast_; }
    // Call this before open(), so that nothing the device reads can come before the subscription.
    void listen(const std::shared_ptr<IHardwareDevice>& d) {
        Subscriber<IIHardwareDevice::Read>::subscribe(IHardwareDevice::read_producer(d),
                                                      immediate_executor());
        Subscriber<IIHardwareDevice::FastDisconnect>::subscribe(
            IHardwareDevice::fast_disconnect_producer(d), immediate_executor());
    }

private:
    // Only the bytes are kept. A read that carries no data still adds an entry, an empty one, and
    // the unplug test counts on that.
    void onRead(std::vector<Byte> data, unsigned error, unsigned length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        reads_.push_back(data);
    }
    void onFastDisconnect() override { ++fast_; }

    mutable std::mutex mutex_;
    std::vector<bytes> reads_;
    // Atomic because fast() reads it without the mutex while the callback may be running.
    std::atomic<int> fast_{0};
};

enum class which { sim, hidraw };

class HidBackends : public ::testing::TestWithParam<which> {
protected:
    // The rig comes first because the bus takes its backend. Nothing is plugged yet, so each test
    // decides whether it subscribes before or after the arrival.
    void SetUp() override {
        if (GetParam() == which::sim)
            rig = std::make_unique<sim_hardware>(clock);
        else
            rig = std::make_unique<hidraw_hardware>(clock);
        HidBus::Context c;
        c.backend = rig->backend();
        c.jobs = jobs;
        c.identity.vendor_id = kVendor;
        c.clock = &clock;
        bus = HidBus::create(c);
    }
    // The bus goes before the rig whose backend it uses. The clock and the queue are fixture
    // members and outlive both.
    void TearDown() override {
        bus.reset();
        rig.reset();
    }

    // Each call lists the bus again. A device that is not a HidDevice becomes a null entry, which
    // still counts towards the size.
    std::vector<std::shared_ptr<HidDevice>> listed() {
        std::vector<std::shared_ptr<HidDevice>> out;
        for (auto& d : bus->devices())
            out.push_back(std::dynamic_pointer_cast<HidDevice>(d));
        return out;
    }

    // Time stands still unless a test advances it, and no test of this fixture does. The clock and
    // the queue are declared before the rig and the bus, so they are also destroyed after them.
    ombi::platform::manual_clock clock;
    job_queue jobs{"devio internal jobs", job_queue::nonblocking, 1};
    std::unique_ptr<hardware> rig;
    std::shared_ptr<HidBus> bus;
};

TEST_P(HidBackends, ListsTheReceiversCollectionsUnderOneKey) {
    const std::string receiver = rig->plug("1-2", true);
    // The keyboard has the receiver's vendor id, so the two entries expected below show that it
    // was left out for another reason than its vendor.
    rig->plug("1-3", false);
    auto list = listed();
    ASSERT_EQ(list.size(), 2u);
    std::map<int, std::shared_ptr<HidDevice>> by_bit;
    for (auto& d : list) {
        ASSERT_TRUE(d);
        // Identity is read at the probe.
        by_bit[d->collection_bit()] = d;
        EXPECT_EQ(d->product_id(), kReceiverPid);
        EXPECT_EQ(d->product_name(), "USB Receiver");
        // Each collection knows the whole set, 1 | 2 = 3, as well as its own bit.
        EXPECT_EQ(d->collection_mask(), 3);
    }
    // Checked first because operator[] would insert a null pointer for a missing bit, and the
    // lines below would dereference it.
    ASSERT_EQ(by_bit.count(1), 1u);
    ASSERT_EQ(by_bit.count(2), 1u);
    EXPECT_EQ(by_bit[1]->report_length(), 7);
    EXPECT_EQ(by_bit[2]->report_length(), 20);
    EXPECT_NE(by_bit[1]->path(), by_bit[2]->path());
    EXPECT_FALSE(by_bit[1]->combine_key().empty());
    // The paths tell the collections apart, while the equal key marks them as parts of one device.
    EXPECT_EQ(by_bit[1]->combine_key(), by_bit[2]->combine_key());
    // Listing alone must not leave the bus tracking any handle.
    EXPECT_EQ(bus->tracked_handles(), 0u);
}

TEST_P(HidBackends, ArrivalAndRemovalReachTheBusListener) {
    plug_log log;
    // Subscribed before the plug, so that neither arrival can be missed.
    log.subscribe(bus, jobs);
    const std::string receiver = rig->plug("1-4", true);
    // One plug of the receiver gives two events, one for each collection.
    ASSERT_TRUE(eventually([&] { return log.events().size() == 2; }));
    std::set<std::string> plugged;
    for (const std::string& e : log.events()) {
        ASSERT_EQ(e.rfind("plug ", 0), 0u) << e;
        // A set, because the order of the two arrivals does not matter. If both named the same
        // path, the set would hold one entry and differ from the listing's two.
        plugged.insert(e.substr(5));
    }
    // The listing names the same collections the arrivals did.
    std::set<std::string> listed_paths;
    for (auto& d : listed())
        listed_paths.insert(d->path());
    EXPECT_EQ(listed_paths, plugged);

    rig->unplug(receiver);
    ASSERT_TRUE(eventually([&] { return log.events().size() == 4; }));
    std::set<std::string> unplugged;
    // The log is not cleared, so entries 0 and 1 are the arrivals and 2 and 3 the removals.
    for (std::size_t i = 2; i < 4; ++i) {
        const std::string e = log.events()[i];
        ASSERT_EQ(e.rfind("unplug ", 0), 0u) << e;
        unplugged.insert(e.substr(7));
    }
    EXPECT_EQ(unplugged, plugged);
    EXPECT_TRUE(listed().empty());
}

TEST_P(HidBackends, ReportsBothWaysAndLossOnUnplug) {
    const std::string receiver = rig->plug("1-5", true);
    std::shared_ptr<HidDevice> long_one;
    for (auto& d : listed())
        if (d->collection_bit() == 2)
            long_one = d;
    ASSERT_TRUE(long_one);
    read_log reads;
    reads.listen(long_one);
    ASSERT_TRUE(long_one->open());
    // open() may return before the reading thread is up, so the test waits for it before sending
    // anything.
    ASSERT_TRUE(eventually([&] { return long_one->read_thread_running(); }));

    // A short report belongs to the other collection; only the long one arrives here.
    rig->send(receiver, {0x10, 0xFF, 0x81, 0x00, 0x00, 0x00, 0x00});
    bytes answer(20, 0);
    answer[0] = 0x11;
    answer[1] = 0xFF;
    answer[2] = 0x02;
    rig->send(receiver, answer);
    ASSERT_TRUE(eventually([&] { return reads.reads().size() == 1; }));
    EXPECT_EQ(reads.reads()[0], answer);

    // Four bytes with a first byte of 0 go in, and 20 must come out: the first byte is now the
    // collection's id 0x11, bytes 1 to 3 are kept, and the rest is zero.
    ASSERT_TRUE(wait_for_completion(long_one->write({0x00, 0xFF, 0x00, 0x1A}, true)));
    bytes expected(20, 0);
    expected[0] = 0x11;
    expected[1] = 0xFF;
    expected[3] = 0x1A;
    EXPECT_EQ(rig->received(receiver), expected);

    rig->unplug(receiver);
    // Losing the device shows twice, as one fast disconnect and as one more read with no data,
    // which follows the answer in the log.
    ASSERT_TRUE(eventually([&] { return reads.fast() == 1; }));
    EXPECT_TRUE(eventually([&] { return reads.reads().size() == 2; }));
    EXPECT_TRUE(reads.reads()[1].empty());
    EXPECT_FALSE(long_one->open());
    // Read straight after the failed open() and on the same thread, before another call can
    // replace the last error.
    EXPECT_EQ(get_last_error().code(), DeviceRemoved);
}

// Needs stall_writes(), which is called on the simulator's own backend type, so it stands outside
// the fixture that covers both rigs.
TEST(HidSimBackend, StalledWriteTimesOutOnTheClockAndTheNextGoesOut) {
    ombi::platform::manual_clock clock;
    job_queue jobs{"devio internal jobs", job_queue::nonblocking, 1};
    sim_hardware rig(clock);
    HidBus::Context c;
    c.backend = rig.backend();
    c.jobs = jobs;
    c.identity.vendor_id = kVendor;
    c.clock = &clock;
    auto bus = HidBus::create(c);
    const std::string receiver = rig.plug("2-1", true);
    std::shared_ptr<IHardwareDevice> long_one;
    for (auto& d : bus->devices())
        if (d->collection_bit() == 2)
            long_one = d;
    ASSERT_TRUE(long_one);
    ASSERT_TRUE(long_one->open());
    // The cast is valid because sim_hardware creates its backend as a sim_backend.
    auto sim = std::static_pointer_cast<hid::sim_backend>(rig.backend());
    sim->stall_writes(long_one->path(), true);

    // The future is kept and not waited for yet: the write can end only when this same thread
    // moves the clock.
    future<void> stalled = long_one->write({0x11, 0xFF, 0x00, 0x1A}, false);
    // The device's write waits on the clock; nothing happens until the whole time-out passed.
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(HidDevice::write_timeout - std::chrono::milliseconds(1));
    // One millisecond short of the time-out the write must still be waiting. The next step brings
    // the total to exactly write_timeout.
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(std::chrono::milliseconds(1));
    // A failed future makes this return false and leaves its error as the last error, which the
    // next lines check.
    EXPECT_FALSE(wait_for_completion(std::move(stalled)));
    EXPECT_EQ(get_last_error().code(), WriteTimeout);
    // The time-out comes from the device's own clock and not from a system call, so there is no
    // system error number.
    EXPECT_EQ(get_last_error().sys(), 0u);

    // The stall has to be lifted first, or the second write would wait on a clock that nobody
    // advances any more.
    sim->stall_writes(long_one->path(), false);
    EXPECT_TRUE(wait_for_completion(long_one->write({0x11, 0xFF, 0x00, 0x2A}, false)));
    const bytes got = rig.received(receiver);
    ASSERT_EQ(got.size(), 20u);
    // The two writes differ in this byte, and received() returns the oldest report. Finding 0x2A
    // and not 0x1A shows that the stalled report never reached the device.
    EXPECT_EQ(got[3], 0x2A);
}

INSTANTIATE_TEST_SUITE_P(Both, HidBackends, ::testing::Values(which::sim, which::hidraw),
                         [](const ::testing::TestParamInfo<which>& info) {
                             // The names end up in the test names, such as
                             // Both/HidBackends.ReportsBothWaysAndLossOnUnplug/Sim, so they must
                             // be unique and without spaces or punctuation.
                             return info.param == which::sim ? "Sim" : "Hidraw";
                         });

} // namespace
} // namespace devio
