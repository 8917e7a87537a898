/*
 * Runs one set of GoogleTest cases against two HID backends, with each TEST_P body executed once
 * per entry of the Values list at the end. A test acts on the device side through `hardware` and
 * checks the host side through the `backend` that object hands out, so the bodies need no
 * knowledge of which one is under test. plugged_receiver stores the plugged handle in the fixture,
 * and later sends, receives and unplugs use it, so it has to come first. Events are gathered by
 * listeners and polled for with `eventually`, while write timeouts depend on a manual clock that
 * moves only when a test advances it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "hid_test_descriptors.h"
#include "ombi/platform/clock.h"
#include "ombi/platform/hid.h"
#include "ombi/platform/hid_hidraw.h"
#include "ombi/platform/hid_sim.h"
#include "ombi/testing/eventually.h"

// The behaviour both backends owe the device library, run over each: the simulator's, and
// hidraw's over a fake udev tree whose nodes are socketpairs.

namespace {

using namespace ombi::platform;
using namespace ombi::platform::hid;
using ombi::testing::eventually;
using test::bytes;

// Both fakes report these ids, and plugged_receiver picks its interfaces out of an enumeration by
// the product id.
constexpr std::uint16_t vendor = 0x7A50;
constexpr std::uint16_t receiver_pid = 0x5A01;

// What a test does to "the hardware", whichever backend stands for it.
class hardware {
public:
    // Virtual because the fixture owns the concrete object through a unique_ptr to this base.
    virtual ~hardware() = default;
    // The reference belongs to this object, so it must not be used after the fixture has reset it.
    virtual backend& host() = 0;
    // Plugs a receiver (short and long collections on one node) into a port; returns a handle.
    virtual std::string plug_receiver(const std::string& port) = 0;
    // The handle is whatever plug_receiver returned; its form differs per backend, so tests pass
    // it on without looking inside.
    virtual void unplug(const std::string& handle) = 0;
    // The device sends an input report (report id first).
    virtual void send(const std::string& handle, const bytes& report) = 0;
    // The next output report the device received, empty when none came in time.
    virtual bytes received(const std::string& handle) = 0;
    // Takes both handle and path because the simulator stalls by interface path, while the hidraw
    // side acts on the whole node behind the handle.
    virtual void stall_writes(const std::string& handle, const std::string& path, bool stall) = 0;
    virtual void fail_next_open(const std::string& handle, const std::string& path) = 0;
    virtual void resume() = 0;
};

// Reports the host writes reach the callback given to plug, which files them under the plug path;
// received then polls that store.
class sim_hardware final : public hardware {
public:
    explicit sim_hardware(ombi::platform::clock& time) : backend_(time) {}
    backend& host() override { return backend_; }

    // The path depends on the port alone: port "1-4" gives "sim:receiver/1-4" on each plug, which
    // makes a replug look like the same device coming back.
    std::string plug_receiver(const std::string& port) override {
        const std::string path = "sim:receiver/" + port;
        // The callback captures its own shared_ptr and not `this`, so the store lives as long as
        // the callback does.
        auto shared = outputs_;
        const bool ok = backend_.plug(path, collections(),
                                      [shared, path](const interface_info&, const bytes& report) {
                                          // A test may write from one thread while another polls
                                          // in received, so both sides take this mutex.
                                          std::lock_guard<std::mutex> lock(shared->mutex);
                                          shared->reports[path].push_back(report);
                                          return true;
                                      });
        EXPECT_TRUE(ok);
        return path;
    }
    void unplug(const std::string& handle) override { EXPECT_TRUE(backend_.unplug(handle)); }
    void send(const std::string& handle, const bytes& report) override {
        EXPECT_TRUE(backend_.input(handle, report));
    }
    // Takes the oldest report first and removes it, so successive calls walk through the writes in
    // order. On a timeout `got` is still empty, and the caller's comparison fails on that.
    bytes received(const std::string& handle) override {
        bytes got;
        eventually(
            [&] {
                std::lock_guard<std::mutex> lock(outputs_->mutex);
                // operator[] creates an empty list for a handle that has no reports yet, so
                // polling before the first write is fine.
                auto& list = outputs_->reports[handle];
                if (list.empty())
                    return false;
                got = list.front();
                list.erase(list.begin());
                return true;
            },
            std::chrono::seconds(2));
        return got;
    }
    void stall_writes(const std::string&, const std::string& path, bool stall) override {
        backend_.stall_writes(path, stall);
    }
    void fail_next_open(const std::string&, const std::string& path) override {
        // The full result is spelled out here, including a text, because
        // OpenFailuresSayWhereAndWhy checks the code, the system error and that the text is not
        // empty.
        backend_.fail_next_open(path, {status::failed, ERROR_ACCESS_DENIED, "permission denied"});
    }
    void resume() override { backend_.resume(); }

    // The receiver's collections as the simulator describes them.
    static std::vector<interface_info> collections() {
        // Index 0 becomes usage 1, 7 bytes, report id 0x10; index 1 becomes usage 2, 20 bytes,
        // report id 0x11. The lengths count the id byte. These values have to agree with what the
        // hidraw backend derives from receiver_descriptor, since both are held to the same
        // expectations.
        std::vector<interface_info> list(2);
        for (int i = 0; i < 2; ++i) {
            interface_info& c = list[static_cast<std::size_t>(i)];
            c.vendor_id = vendor;
            c.product_id = receiver_pid;
            c.version = 0x1201;
            c.product = "USB Receiver";
            c.usage_page = 0xFF00;
            c.usage = static_cast<std::uint16_t>(i + 1);
            c.input_report_length = c.output_report_length = i == 0 ? 7 : 20;
            c.input_report_ids = c.output_report_ids = {static_cast<std::uint8_t>(0x10 + i)};
            c.input_capabilities = c.output_capabilities = 1;
        }
        return list;
    }

private:
    // The mutex guards the map, whose keys are the paths given to plug.
    struct outputs {
        std::mutex mutex;
        std::map<std::string, std::vector<bytes>> reports;
    };
    std::shared_ptr<outputs> outputs_ = std::make_shared<outputs>();
    sim_backend backend_;
};

// Runs the hidraw backend over a fake system object that both share. The test plays the device by
// reading and writing the far ends that device_ends returns for a node, skipping negative entries.
class hidraw_hardware final : public hardware {
public:
    explicit hidraw_hardware(ombi::platform::clock& time)
        : system_(std::make_shared<fake_hidraw_system>()),
          backend_(make_hidraw_backend(system_, time)) {}
    backend& host() override { return *backend_; }

    std::string plug_receiver(const std::string& port) override {
        // Only one node is added; its descriptor has to yield both collections. The ids, version
        // and product name must match sim_hardware::collections.
        fake_hidraw_system::node_spec spec;
        spec.port = port;
        spec.vendor_id = vendor;
        spec.product_id = receiver_pid;
        spec.version = 0x1201;
        spec.product = "USB Receiver";
        spec.descriptor = test::receiver_descriptor();
        return system_->add_node(spec);
    }
    void unplug(const std::string& handle) override { system_->remove_node(handle); }
    // The report goes to the ends that exist at the time of the call, so a test has to open the
    // device before it sends.
    void send(const std::string& handle, const bytes& report) override {
        // The kernel gives each open of the node every report.
        for (int fd : system_->device_ends(handle))
            if (fd >= 0) {
                // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE failure of this
                // expectation; without it SIGPIPE would kill the whole test program.
                EXPECT_EQ(::send(fd, report.data(), report.size(), MSG_NOSIGNAL),
                          static_cast<ssize_t>(report.size()));
            }
    }
    bytes received(const std::string& handle) override {
        bytes got;
        eventually(
            [&] {
                // MSG_DONTWAIT makes recv return -1 on an empty queue, so one idle end does not
                // keep the loop from looking at the next. The 64-byte buffer exceeds the 20-byte
                // reports the tests write.
                for (int fd : system_->device_ends(handle)) {
                    if (fd < 0)
                        continue;
                    bytes buffer(64);
                    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                    if (n > 0) {
                        buffer.resize(static_cast<std::size_t>(n));
                        got = buffer;
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(2));
        return got;
    }
    void stall_writes(const std::string& handle, const std::string&, bool stall) override {
        // A device that does not read fills its queue; what the filler takes is drained later.
        for (int fd : system_->device_ends(handle)) {
            if (fd < 0)
                continue;
            if (stall) {
                int small = 1;
                ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
            }
        }
        stalled_ = stall;
        // Nothing has read these ends during the stall, so the queued reports are taken out here
        // to give the next write room.
        if (!stall)
            drain(handle);
    }
    void fail_next_open(const std::string& handle, const std::string&) override {
        // The error is injected as an errno below the backend, so the open failure test also
        // covers its translation from EACCES to ERROR_ACCESS_DENIED.
        system_->fail_open(handle, EACCES);
    }
    void resume() override { system_->signal_resume(); }

    fake_hidraw_system& system() { return *system_; }

private:
    // Throws away what is queued on each end until recv has nothing more to give. Reports dropped
    // here can no longer be seen by received.
    void drain(const std::string& handle) {
        for (int fd : system_->device_ends(handle)) {
            if (fd < 0)
                continue;
            bytes buffer(64);
            while (::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
            }
        }
    }
    // Must stay declared before backend_: members are initialised in declaration order, and
    // make_hidraw_backend is passed this pointer.
    std::shared_ptr<fake_hidraw_system> system_;
    std::shared_ptr<backend> backend_;
    bool stalled_ = false;
};

// `make` is a plain function pointer, so make_sim and make_hidraw fit it directly; the caller owns
// what it returns.
struct backend_param {
    const char* name;
    std::unique_ptr<hardware> (*make)(ombi::platform::clock&);
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of backend_param. Without it a failure would show the struct's raw bytes.
void PrintTo(const backend_param& p, std::ostream* os) {
    *os << p.name;
}

// The name becomes the test's suffix, as in ".../sim". GoogleTest accepts only letters, digits and
// underscores here, and names must be unique within the suite.
std::string param_name(const ::testing::TestParamInfo<backend_param>& info) {
    return info.param.name;
}

// Events a listener saw, for polling.
class recorder {
public:
    // Tests subscribe with std::ref, because the mutex makes a recorder uncopyable and the events
    // must land in the test's own object. The recorder therefore has to outlive the subscription.
    void operator()(const event& e) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(e);
    }
    // Returns a copy made under the lock, so a caller can iterate while further events come in.
    std::vector<event> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // Counts accumulate over the recorder's life: a receiver plugged, pulled and plugged again
    // ends at 4 arrivals and 2 removals.
    std::size_t count(event::kind kind) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<std::size_t>(std::count_if(
            events_.begin(), events_.end(), [&](const event& e) { return e.what == kind; }));
    }

private:
    // Mutable so that the const accessors can lock it.
    mutable std::mutex mutex_;
    std::vector<event> events_;
};

// Each test gets newly built hardware, so plugged devices and subscriptions do not carry over from
// one test to the next.
class HidBackendBehaviour : public ::testing::TestWithParam<backend_param> {
protected:
    void SetUp() override { hw_ = GetParam().make(time_); }
    // Test-body locals such as open devices are already destroyed by now; the backend goes next,
    // while the clock it was given still exists.
    void TearDown() override { hw_.reset(); }

    backend& host() { return hw_->host(); }

    // The receiver's two collections, short first.
    std::vector<interface_info> plugged_receiver(const std::string& port = "1-2") {
        // Each call overwrites handle_, so after a second plug the handle names the newest
        // receiver.
        handle_ = hw_->plug_receiver(port);
        // There is no polling here: a backend has to list the device as soon as the plug has
        // returned.
        enumeration list = host().enumerate();
        EXPECT_TRUE(list.outcome.ok()) << list.outcome.text;
        std::vector<interface_info> mine;
        // Filters by product and not by port, so receivers still plugged from earlier calls are
        // included, which is how two receivers give four entries.
        for (const auto& i : list.interfaces)
            if (i.product_id == receiver_pid)
                mine.push_back(i);
        // Enumeration order is not relied on. Sorting by usage puts the 7-byte collection at index
        // 0 and the 20-byte one at index 1, as the tests assume.
        std::sort(mine.begin(), mine.end(),
                  [](const auto& a, const auto& b) { return a.usage < b.usage; });
        return mine;
    }

    // Uses EXPECT because ASSERT macros cannot be used in a function that returns a value. A
    // failed open can thus give null, so callers check the pointer before using it.
    std::unique_ptr<device> open_ok(const std::string& path) {
        open_result opened = host().open(path);
        EXPECT_TRUE(opened.outcome.ok()) << opened.outcome.text;
        EXPECT_EQ(opened.failed_at, open_step::none);
        return std::move(opened.opened);
    }

    // Reads once on another thread, so a test can stop or unplug under it.
    std::future<std::pair<result, bytes>> read_async(device& dev, stop_event& stop) {
        // Captures by reference, so device and stop event must outlive the read. The future's
        // destructor also waits for the thread, so something has to end the read. Nothing
        // guarantees that the read has begun when the test acts next: the expected result must be
        // the same whether it was already waiting or starts late.
        return std::async(std::launch::async, [&dev, &stop] {
            bytes report;
            result r = dev.read(report, stop);
            return std::make_pair(r, report);
        });
    }

    // Declared before hw_, since the backend is built with a reference to this clock.
    manual_clock time_;
    std::unique_ptr<hardware> hw_;
    std::string handle_;
};

TEST_P(HidBackendBehaviour, EnumerationDescribesEachCollectionOfAReceiver) {
    const auto list = plugged_receiver();
    ASSERT_EQ(list.size(), 2u);
    const struct {
        std::uint16_t usage;
        std::uint16_t length;
        std::uint8_t id;
    } want[] = {{1, 7, 0x10}, {2, 20, 0x11}};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const interface_info& c = list[i];
        EXPECT_EQ(c.vendor_id, vendor);
        EXPECT_EQ(c.product_id, receiver_pid);
        EXPECT_EQ(c.version, 0x1201);
        EXPECT_EQ(c.product, "USB Receiver");
        EXPECT_EQ(c.usage_page, 0xFF00);
        EXPECT_EQ(c.usage, want[i].usage);
        EXPECT_EQ(c.input_report_length, want[i].length);
        EXPECT_EQ(c.output_report_length, want[i].length);
        EXPECT_EQ(c.output_report_ids, std::vector<std::uint8_t>{want[i].id});
        EXPECT_EQ(c.input_capabilities, 1);
        EXPECT_EQ(c.output_capabilities, 1);
        EXPECT_FALSE(c.parent_id.empty());
        // Compares the path with a lower-cased copy of itself, so a single upper-case letter fails
        // the test.
        EXPECT_EQ(c.path, [&] {
            std::string lower = c.path;
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            return lower;
        }());
    }
    // Both collections sit on one device, so the path must tell them apart while the parent id
    // ties them together.
    EXPECT_NE(list[0].path, list[1].path);
    EXPECT_EQ(list[0].parent_id, list[1].parent_id) << "siblings share their parent";
}

TEST_P(HidBackendBehaviour, ArrivalAndRemovalNameEveryCollection) {
    recorder seen;
    // Subscribes before plugging, so that the arrivals cannot come before the listener.
    const std::uint64_t id = host().subscribe(std::ref(seen));
    ASSERT_NE(id, 0u);
    const auto list = plugged_receiver();
    ASSERT_TRUE(eventually([&] { return seen.count(event::kind::arrival) == 2; }));
    std::vector<interface_info> arrived;
    for (const auto& e : seen.events())
        arrived.push_back(e.info);
    // Events may come in either order; sorting as plugged_receiver does lets the two lists be
    // compared element by element.
    std::sort(arrived.begin(), arrived.end(),
              [](const auto& a, const auto& b) { return a.usage < b.usage; });
    EXPECT_EQ(arrived, list) << "an arrival carries what enumeration lists";

    hw_->unplug(handle_);
    ASSERT_TRUE(eventually([&] { return seen.count(event::kind::removal) == 2; }));
    std::vector<std::string> removed;
    // The recorder still holds the two arrivals, so removals are picked out by kind.
    for (const auto& e : seen.events())
        if (e.what == event::kind::removal)
            removed.push_back(e.info.path);
    // The expected list is in usage order, so this also requires the path of usage 1 to sort
    // before that of usage 2.
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{list[0].path, list[1].path}));
    EXPECT_TRUE(host().enumerate().interfaces.empty());

    host().unsubscribe(id);
    hw_->plug_receiver("1-3");
    // Nothing reaches a listener that was removed; a poll for it would only show its absence,
    // so the check is made once enumeration sees the new device.
    ASSERT_TRUE(eventually([&] { return host().enumerate().interfaces.size() == 2; }));
    EXPECT_EQ(seen.count(event::kind::arrival), 2u);
}

TEST_P(HidBackendBehaviour, ThePathStaysWhenTheSameDeviceComesBack) {
    const auto before = plugged_receiver("1-4");
    hw_->unplug(handle_);
    const auto after = plugged_receiver("1-4");
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(before[0].path, after[0].path);
    EXPECT_EQ(before[1].path, after[1].path);
    // The receiver on 1-4 is still plugged, so the listing now covers both ports.
    const auto elsewhere = plugged_receiver("1-5");
    EXPECT_EQ(elsewhere.size(), 4u) << "two receivers, four collections";
}

// A replug keeps the path but is another appearance of it, which every listing, open and event
// of one appearance names alike: a listener that handles the removal late, once the device is
// back, can tell the removal is not about what it has open now.
TEST_P(HidBackendBehaviour, EachAppearanceOfAPathHasItsOwnInstance) {
    recorder seen;
    const std::uint64_t id = host().subscribe(std::ref(seen));
    ASSERT_NE(id, 0u);
    const auto first = plugged_receiver("1-6");
    ASSERT_EQ(first.size(), 2u);
    // Zero is ruled out as an instance for a listed interface.
    ASSERT_NE(first[0].instance, 0u);
    EXPECT_EQ(first[0].instance, first[1].instance) << "one device, one appearance";
    auto opened = open_ok(first[0].path);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->info().instance, first[0].instance);
    opened.reset();
    // Heard before it goes (a node gone before the watch read it is never announced).
    ASSERT_TRUE(eventually([&] { return seen.count(event::kind::arrival) == 2; }));

    hw_->unplug(handle_);
    // Replugs without waiting for the removal events, so the device may be back before the
    // listener has heard that it went.
    const auto second = plugged_receiver("1-6");
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].path, first[0].path);
    EXPECT_NE(second[0].instance, first[0].instance);
    ASSERT_TRUE(eventually([&] { return seen.count(event::kind::arrival) == 4; }))
        << seen.count(event::kind::arrival) << " arrivals, " << seen.count(event::kind::removal)
        << " removals";
    // Checked without polling: the removals belong before the second pair of arrivals, so they
    // must be recorded once the fourth arrival is.
    ASSERT_EQ(seen.count(event::kind::removal), 2u);
    // In order: the first appearance arrives and goes, the second arrives.
    std::vector<std::pair<event::kind, std::uint64_t>> of_col01;
    // Of the six events, the three for the first collection's path are kept. The path is the same
    // in both appearances, so only the instance tells them apart.
    for (const auto& e : seen.events())
        if (e.info.path == first[0].path)
            of_col01.emplace_back(e.what, e.info.instance);
    const std::vector<std::pair<event::kind, std::uint64_t>> want = {
        {event::kind::arrival, first[0].instance},
        {event::kind::removal, first[0].instance},
        {event::kind::arrival, second[0].instance}};
    EXPECT_EQ(of_col01, want);
    host().unsubscribe(id);
}

TEST_P(HidBackendBehaviour, ReadsGiveEachCollectionItsOwnReportsAtFullLength) {
    const auto list = plugged_receiver();
    ASSERT_EQ(list.size(), 2u);
    auto short_dev = open_ok(list[0].path);
    auto long_dev = open_ok(list[1].path);
    ASSERT_TRUE(short_dev && long_dev);
    EXPECT_EQ(short_dev->info(), list[0]);

    // Counting bytes 0 to 19, with the id placed in byte 0, make a shifted or cut report show up
    // in the comparison.
    bytes long_report(20);
    for (std::size_t i = 0; i < long_report.size(); ++i)
        long_report[i] = static_cast<std::uint8_t>(i);
    long_report[0] = 0x11;
    // Over hidraw both opens receive both reports, so each device has to pick by report id:
    // short_dev finds the 0x11 report queued ahead of its own and must pass over it.
    hw_->send(handle_, long_report);
    hw_->send(handle_, {0x10, 0xFF, 0x41, 0x04}); // shorter than the collection's reports

    stop_event stop;
    bytes got;
    ASSERT_TRUE(long_dev->read(got, stop).ok());
    EXPECT_EQ(got, long_report);
    ASSERT_TRUE(short_dev->read(got, stop).ok());
    // Four bytes were sent and the collection's length is 7, so three zeros are added.
    EXPECT_EQ(got, (bytes{0x10, 0xFF, 0x41, 0x04, 0x00, 0x00, 0x00})) << "zero-padded";
}

TEST_P(HidBackendBehaviour, AnOverlongReportIsRefusedAndReadingGoesOn) {
    const auto list = plugged_receiver();
    auto dev = open_ok(list[0].path);
    ASSERT_TRUE(dev);
    // Nine bytes for a 7-byte collection: the read must report an error and not hand over a cut
    // report. The next report is exactly 7 bytes and must come through on the same open device.
    hw_->send(handle_, bytes{0x10, 1, 2, 3, 4, 5, 6, 7, 8});
    hw_->send(handle_, bytes{0x10, 9, 9, 9, 9, 9, 9});
    stop_event stop;
    bytes got;
    const result first = dev->read(got, stop);
    EXPECT_EQ(first.code, status::refused);
    EXPECT_EQ(first.system_error, ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(dev->read(got, stop).ok());
    EXPECT_EQ(got, (bytes{0x10, 9, 9, 9, 9, 9, 9}));
    EXPECT_TRUE(dev->is_open());
}

TEST_P(HidBackendBehaviour, WritesGoOutAsGivenAndBadLengthsAreRefused) {
    const auto list = plugged_receiver();
    auto dev = open_ok(list[1].path);
    ASSERT_TRUE(dev);
    bytes report(20, 0);
    report[0] = 0x11;
    report[1] = 0xFF;
    report[2] = 0x02;
    ASSERT_TRUE(dev->write(report, std::chrono::seconds(10)).ok());
    EXPECT_EQ(hw_->received(handle_), report);

    // The long collection takes 20 bytes, so 21 is the smallest length that is too long.
    const struct {
        const char* name;
        bytes report;
    } bad[] = {{"empty", {}}, {"longer than the collection's", bytes(21, 0x11)}};
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        const result r = dev->write(c.report, std::chrono::seconds(10));
        EXPECT_EQ(r.code, status::failed);
        EXPECT_EQ(r.system_error, ERROR_INVALID_PARAMETER);
    }
    ASSERT_TRUE(dev->write(report, std::chrono::seconds(10)).ok());
    // received returns the oldest report first, so a refused 21-byte write that had slipped out
    // would turn up here in place of this one.
    EXPECT_EQ(hw_->received(handle_), report) << "nothing of the refused writes went out";
}

TEST_P(HidBackendBehaviour, TheStopEventEndsAReadAndKeepsEndingThemUntilReset) {
    const auto list = plugged_receiver();
    auto dev = open_ok(list[1].path);
    ASSERT_TRUE(dev);
    stop_event stop;
    auto pending = read_async(*dev, stop);
    stop.set();
    auto [r, report] = pending.get();
    EXPECT_EQ(r.code, status::stopped);
    bytes got;
    EXPECT_EQ(dev->read(got, stop).code, status::stopped) << "a stop stays set";
    stop.reset();
    // All 20 bytes are 0x11, so the first is also the long collection's report id.
    hw_->send(handle_, bytes(20, 0x11));
    EXPECT_TRUE(dev->read(got, stop).ok());
}

TEST_P(HidBackendBehaviour, CloseFromAnotherThreadEndsARead) {
    const auto list = plugged_receiver();
    auto dev = open_ok(list[1].path);
    ASSERT_TRUE(dev);
    stop_event stop;
    auto pending = read_async(*dev, stop);
    // A local close ends the read as `stopped`, the same code a stop event gives; not_connected is
    // kept for a lost device.
    dev->close();
    EXPECT_EQ(pending.get().first.code, status::stopped);
    EXPECT_FALSE(dev->is_open());
    const result w = dev->write(bytes(20, 0x11), std::chrono::seconds(1));
    EXPECT_EQ(w.code, status::failed);
    EXPECT_EQ(w.system_error, ERROR_INVALID_HANDLE);
    dev->close(); // twice is harmless
}

TEST_P(HidBackendBehaviour, UnplugEndsReadsAndWritesWithDeviceNotConnected) {
    const auto list = plugged_receiver();
    auto dev = open_ok(list[1].path);
    ASSERT_TRUE(dev);
    stop_event stop;
    auto pending = read_async(*dev, stop);
    hw_->unplug(handle_);
    const result r = pending.get().first;
    EXPECT_EQ(r.code, status::not_connected);
    EXPECT_EQ(r.system_error, ERROR_DEVICE_NOT_CONNECTED);
    // The loss alone closes the device; the test never calls close.
    EXPECT_FALSE(dev->is_open());
    const result w = dev->write(bytes(20, 0x11), std::chrono::seconds(1));
    EXPECT_EQ(w.code, status::not_connected);
    EXPECT_EQ(w.system_error, ERROR_DEVICE_NOT_CONNECTED);
    bytes got;
    EXPECT_EQ(dev->read(got, stop).code, status::not_connected) << "the loss is final";

    // The path was valid before the unplug, so this shows that opening looks at what is present
    // now.
    const open_result again = host().open(list[1].path);
    EXPECT_EQ(again.outcome.code, status::not_found);
    EXPECT_EQ(again.outcome.system_error, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(again.failed_at, open_step::open_node);
}

TEST_P(HidBackendBehaviour, OpenFailuresSayWhereAndWhy) {
    const auto list = plugged_receiver();
    const struct {
        const char* name;
        std::string path;
        bool refuse_access;
        status code;
        int system_error;
    } cases[] = {
        {"no such interface", list[0].path + "x", false, status::not_found, ERROR_FILE_NOT_FOUND},
        {"not a path at all", "", false, status::not_found, ERROR_FILE_NOT_FOUND},
        {"no access to the node", list[0].path, true, status::failed, ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Armed right before the open that is meant to fail, since it applies to the next one.
        if (c.refuse_access)
            hw_->fail_next_open(handle_, c.path);
        const open_result opened = host().open(c.path);
        EXPECT_EQ(opened.outcome.code, c.code);
        EXPECT_EQ(opened.outcome.system_error, c.system_error);
        EXPECT_EQ(opened.failed_at, open_step::open_node);
        EXPECT_FALSE(opened.opened);
        EXPECT_FALSE(opened.outcome.text.empty());
    }
}

TEST_P(HidBackendBehaviour, AWriteTheDeviceDoesNotTakeTimesOutOnTheClock) {
    const auto list = plugged_receiver();
    auto dev = open_ok(list[1].path);
    ASSERT_TRUE(dev);
    bytes report(20, 0);
    report[0] = 0x11;
    // Comes after the open because the hidraw side acts on the ends that exist at this moment.
    hw_->stall_writes(handle_, list[1].path, true);
    // Whatever the device's queue still takes goes in; the write that it no longer takes
    // waits for the clock.
    result last;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // The bound keeps a device that accepts everything from looping forever; `last` would then
        // be a success and the timed_out check would fail.
        for (int i = 0; i < 10000; ++i) {
            last = dev->write(report, std::chrono::seconds(60));
            if (!last.ok())
                break;
        }
        done = true;
    });
    // Only the clock ends the wait: real time never reaches 60 s within the poll's limit.
    ASSERT_TRUE(eventually([&] {
        // Each poll moves the clock 61 s, past the 60 s limit. One advance might fall before the
        // blocking write has started its wait, so it is repeated until the writer reports done.
        time_.advance(std::chrono::seconds(61));
        return done.load();
    }));
    // `last` is not atomic; joining first makes the writer's final value visible to the checks
    // below.
    writer.join();
    EXPECT_EQ(last.code, status::timed_out);
    // Running out of time is no system failure, so only the status code tells of it.
    EXPECT_EQ(last.system_error, ERROR_SUCCESS);

    hw_->stall_writes(handle_, list[1].path, false);
    EXPECT_TRUE(dev->write(report, std::chrono::seconds(10)).ok()) << "the next write works";
}

TEST_P(HidBackendBehaviour, ResumeFromSleepReachesListeners) {
    recorder seen;
    const std::uint64_t id = host().subscribe(std::ref(seen));
    ASSERT_NE(id, 0u);
    hw_->resume();
    ASSERT_TRUE(eventually([&] { return seen.count(event::kind::resume) == 1; }));
    // A resume concerns no single device, so its info names no path.
    EXPECT_TRUE(seen.events().front().info.path.empty());
    host().unsubscribe(id);
}

TEST_P(HidBackendBehaviour, AListenerMayOpenWhatArrivedAndUnsubscribeItself) {
    std::atomic<int> opened{0};
    // The listener may run on another thread and reads the id there, hence the atomic. It is
    // assigned before the receiver is plugged, so the first arrival already finds the real value.
    std::atomic<std::uint64_t> id{0};
    std::atomic<bool> ran{false};
    id = host().subscribe([&](const event& e) {
        if (e.what != event::kind::arrival)
            return;
        // The opened device is a temporary that is closed at the end of this condition; only the
        // outcome is counted.
        if (host().open(e.info.path).outcome.ok())
            ++opened;
        // Calling back into the backend from a listener must not deadlock, so a backend cannot
        // hold a lock across the callback that open or unsubscribe also needs.
        host().unsubscribe(id);
        // Set last, so once the test sees it the open has been counted and the unsubscribe has
        // returned.
        ran = true;
    });
    ASSERT_NE(id.load(), 0u);
    plugged_receiver();
    ASSERT_TRUE(eventually([&] { return ran.load(); }));
    // The receiver has two collections, so a second delivery after the unsubscribe could raise
    // this to 2.
    EXPECT_EQ(opened.load(), 1) << "unsubscribed after the first arrival";
}

std::unique_ptr<hardware> make_sim(ombi::platform::clock& time) {
    return std::make_unique<sim_hardware>(time);
}
std::unique_ptr<hardware> make_hidraw(ombi::platform::clock& time) {
    return std::make_unique<hidraw_hardware>(time);
}

// To put another backend under the same tests, add a `hardware` subclass, a factory like the two
// above and an entry here.
INSTANTIATE_TEST_SUITE_P(Backends, HidBackendBehaviour,
                         ::testing::Values(backend_param{"sim", make_sim},
                                           backend_param{"hidraw", make_hidraw}),
                         param_name);

} // namespace
