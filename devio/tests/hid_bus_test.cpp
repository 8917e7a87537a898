/*
 * Runs the HID bus against a scripted backend and checks what it lists, what it announces and what
 * it lets go of. A test fills the fake backend with collections, makes a bus through the fixture
 * and then either asks for devices() or subscribes an announcement_log and changes the backend.
 * Announcements come from the bus's event thread, directly or through the job queue, so tests poll
 * with eventually() before they compare. Time is a manual clock: a request to the event thread
 * times out when a test advances it. event_thread_hold keeps that thread busy for the tests that
 * ask what still works meanwhile.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devio/hid/hid_bus.h"
#include "devio/hid/hid_device.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/job_queue.h"
#include "devio/runtime/last_error.h"
#include "hid_fake_backend.h"
#include "ombi/platform/bluetooth_sim.h"
#include "ombi/platform/clock.h"
#include "ombi/testing/eventually.h"
#include "support/fake_device_manager.h"

namespace devio {
namespace {

using ombi::testing::eventually;
using testing::fake_hid_backend;
using testing::vexil_collection;
namespace hid = ombi::platform::hid;

// Records the bus's announcements; `on_plug` runs on the delivering thread first.
class announcement_log : public Subscriber<IIHardwareBus::PlugUnplug> {
public:
    // Read without the mutex, so it has to be set before the log subscribes. It runs before the
    // event is recorded: while it blocks, events() does not show the plug yet.
    std::function<void(const std::shared_ptr<IHardwareDevice>&)> on_plug;

    // Hands out a copy made under the lock, so a test can poll it while the delivering thread
    // appends.
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

private:
    void add(std::string e) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(e));
    }
    void onPlug(std::shared_ptr<IHardwareDevice> d) override {
        if (on_plug)
            on_plug(d);
        add("plug " + d->path());
    }
    void onUnplug(std::shared_ptr<IHardwareDevice> d) override { add("unplug " + d->path()); }
    void onPowerChange(bool standBy) override { add(standBy ? "standby" : "resume"); }

    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

class HidBusTest : public ::testing::Test {
protected:
    // Gives a bus that is not started yet, without a manager or a Bluetooth backend. `with` may be
    // null, which one test uses. The bus gets a raw pointer to the fixture's clock and a callback
    // into the fixture, so it must be gone before the fixture is; the tests keep it in a local
    // variable.
    std::shared_ptr<HidBus> make_bus(std::shared_ptr<hid::backend> with) {
        HidBus::Context c;
        c.backend = std::move(with);
        c.jobs = jobs;
        c.identity.vendor_id = testing::fake_maker_vendor;
        c.clock = &clock;
        c.report_unreported_error = [this](const char* where) {
            // The same mutex has to be taken by a test that reads `unreported`, as the report need
            // not come from the test's thread.
            std::lock_guard<std::mutex> lock(mutex);
            unreported.push_back(where);
        };
        return HidBus::create(c);
    }

    // Keeps the order of the list; a test that does not care about order sorts the result.
    std::vector<std::string> paths(const std::vector<std::shared_ptr<IHardwareDevice>>& list) {
        std::vector<std::string> out;
        for (const auto& d : list)
            out.push_back(d->path());
        return out;
    }

    ombi::platform::manual_clock clock;
    std::shared_ptr<fake_hid_backend> backend = std::make_shared<fake_hid_backend>();
    job_queue jobs{"devio internal jobs", job_queue::nonblocking, 1};
    std::mutex mutex;
    std::vector<std::string> unreported;
};

// Four collections go in and two come out. The foreign one fails on its vendor id and the keyboard
// on its usage page, although it carries the maker's vendor id. The paths are compared unsorted,
// so the order of the listing counts too.
TEST_F(HidBusTest, ListsOnlyCollectionsThatOpen) {
    backend->add(vexil_collection("/hid/a-long"));
    backend->add(vexil_collection("/hid/a-short", false));
    hid::interface_info foreign = vexil_collection("/hid/foreign");
    foreign.vendor_id = 0x1234;
    backend->add(foreign);
    hid::interface_info keyboard = vexil_collection("/hid/keyboard");
    keyboard.usage_page = 1;
    keyboard.usage = 6;
    backend->add(keyboard);

    auto bus = make_bus(backend);
    EXPECT_TRUE(bus->wants_combiner());
    // Without a manager every item reads false: the radio bus is made (inactive), no GATT bus.
    EXPECT_EQ(bus->bluetooth_busses().size(), 1u);
    EXPECT_TRUE(bus->secondary_busses().empty());
    auto list = bus->devices();
    EXPECT_EQ(paths(list), (std::vector<std::string>{"/hid/a-long", "/hid/a-short"}));
    // Each was opened once as a probe and closed again.
    for (const char* path : {"/hid/a-long", "/hid/a-short", "/hid/foreign", "/hid/keyboard"}) {
        SCOPED_TRACE(path);
        // The refused collections were opened as well: what refuses them is found out by opening
        // them. Each open must be matched by a close.
        auto c = backend->collection(path);
        EXPECT_EQ(c->opens, 1);
        EXPECT_EQ(c->closes, 1);
    }
    // A probe does not register its channel with the bus, so listing leaves no handle behind.
    EXPECT_EQ(bus->tracked_handles(), 0u);
    for (const auto& d : list) {
        // The device refers to its bus weakly, so keeping a listed device does not keep the bus
        // alive.
        EXPECT_EQ(d->bus().lock(), bus);
        EXPECT_EQ(d->executor(), bus->executor());
    }
}

// An empty list has two meanings, and the last error is what tells them apart: Success when
// nothing matched, Win32PnPFailure with the backend's own number when the enumeration failed.
TEST_F(HidBusTest, EmptyAndFailedListings) {
    hid::interface_info foreign = vexil_collection("/hid/foreign");
    foreign.vendor_id = 0x1234;
    backend->add(foreign);
    auto bus = make_bus(backend);

    // Seeds a stale error, so that the Success below can come only from devices() itself.
    set_last_error(Failure, nullptr, 7);
    EXPECT_TRUE(bus->devices().empty());
    EXPECT_EQ(get_last_error().code(), Success); // nothing there is not a failure

    backend->fail_enumeration(true);
    EXPECT_TRUE(bus->devices().empty());
    EXPECT_EQ(get_last_error().code(), Win32PnPFailure);
    EXPECT_EQ(get_last_error().sys(), static_cast<std::uint32_t>(hid::ERROR_GEN_FAILURE));
}

TEST_F(HidBusTest, DeviceChangesBecomeBusEventsInOrder) {
    backend->add(vexil_collection("/hid/a"));
    auto bus = make_bus(backend);
    announcement_log log;
    EXPECT_EQ(backend->listeners(), 0u); // nothing watched before anyone listens
    // The subscription starts the bus, which takes its one listener on the backend; no lazyStart
    // is needed first.
    log.subscribe(bus, jobs);
    EXPECT_EQ(backend->listeners(), 1u);

    backend->plug("/hid/a");
    backend->unplug("/hid/a");
    hid::event resume;
    resume.what = hid::event::kind::resume;
    backend->announce(resume);
    backend->plug("/hid/a");
    // Delivery runs through the job queue, so the test waits for the count before it compares the
    // order.
    EXPECT_TRUE(eventually([&] { return log.events().size() == 4; }));
    EXPECT_EQ(log.events(),
              (std::vector<std::string>{"plug /hid/a", "unplug /hid/a", "resume", "plug /hid/a"}));
}

// With the LE bus (Blevex and item 13 on) the HID nodes of LE devices are that bus's: the HID
// bus neither lists nor announces them. Without it they are listed like any other node.
TEST_F(HidBusTest, HidNodesOfLeDevicesAreLeftToTheLeBus) {
    namespace bt = ombi::platform::bt;
    for (const bool le_bus : {false, true}) {
        SCOPED_TRACE(le_bus ? "LE bus" : "classic and GATT buses");
        // Each round has its own backend, radios, manager and bus; the fixture's `backend` plays
        // no part here.
        auto hid = std::make_shared<fake_hid_backend>();
        for (const char* path : {"/hid/corded", "/hid/classic-keys", "/hid/le-mouse"})
            hid->add(vexil_collection(path));
        auto radios = std::make_shared<bt::sim_backend>();
        bt::radio_info r;
        r.powered = true;
        const std::string radio = radios->add_radio(r)->path;
        const struct {
            bt::address addr;
            bt::transport link;
            const char* node;
        } records[] = {{0x7A5000006B02ULL, bt::transport::classic, "/hid/classic-keys"},
                       {0x7A5000006B01ULL, bt::transport::le, "/hid/le-mouse"}};
        // Ties two of the three nodes to paired, connected Bluetooth devices, one classic and one
        // LE. "/hid/corded" gets no record, so it belongs to no Bluetooth device in either round.
        for (const auto& record : records) {
            bt::device_info d;
            d.radio_path = radio;
            d.addr = record.addr;
            d.link = record.link;
            d.paired = true;
            d.connected = true;
            ASSERT_TRUE(radios->set_hid_node(radios->add_device(d, {}, {})->path, record.node));
        }
        auto manager = std::make_shared<testing::fake_device_manager>();
        // BleMonitor stays on in both rounds, while Blevex and item 13 switch together. That is
        // why there is one secondary bus each time, though not the same one.
        ASSERT_TRUE(manager->config_set(BleMonitor, true));
        ASSERT_TRUE(manager->config_set(Blevex, le_bus));
        ASSERT_TRUE(manager->config_set(ConfigItem13, le_bus));
        HidBus::Context c;
        c.backend = hid;
        c.jobs = jobs;
        c.identity.vendor_id = testing::fake_maker_vendor;
        c.clock = &clock;
        c.manager = manager;
        c.bt_backend = radios;
        auto bus = HidBus::create(c);
        // The LE bus, or the GATT bus (BleMonitor).
        EXPECT_EQ(bus->secondary_busses().size(), 1u);

        // Three paths are expected without the LE bus and two with it. Both sides are sorted, as
        // the order of the listing does not matter here.
        std::vector<std::string> listed = {"/hid/corded", "/hid/classic-keys"};
        if (!le_bus)
            listed.push_back("/hid/le-mouse");
        std::sort(listed.begin(), listed.end());
        std::vector<std::string> got = paths(bus->devices());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, listed);

        announcement_log log;
        log.subscribe(bus, jobs);
        hid->plug("/hid/le-mouse");
        hid->plug("/hid/corded");
        // back() on an empty vector is undefined, so the log must hold something before the next
        // condition looks at its last entry.
        ASSERT_TRUE(eventually([&] { return !log.events().empty(); }));
        // Handled in order: the corded node's plug comes after the mouse's was dealt with.
        ASSERT_TRUE(eventually([&] { return log.events().back() == "plug /hid/corded"; }));
        std::vector<std::string> plugged = {"plug /hid/le-mouse", "plug /hid/corded"};
        if (le_bus)
            plugged.erase(plugged.begin());
        EXPECT_EQ(log.events(), plugged);
        log.unsubscribe(bus);
        bus->close();
    }
}

// A plug announcement carries a fresh device object that nobody has opened. Two plugs of one path
// therefore give two different objects.
TEST_F(HidBusTest, PluggedDevicesAreNewAndClosed) {
    backend->add(vexil_collection("/hid/a"));
    auto bus = make_bus(backend);
    announcement_log log;
    std::vector<std::shared_ptr<IHardwareDevice>> seen;
    std::mutex seen_mutex;
    log.on_plug = [&](const std::shared_ptr<IHardwareDevice>& d) {
        // The callback runs on the delivering thread and the log's own mutex does not cover
        // `seen`, so the list needs a lock of its own.
        std::lock_guard<std::mutex> lock(seen_mutex);
        seen.push_back(d);
    };
    log.subscribe(bus, jobs);
    backend->plug("/hid/a");
    backend->plug("/hid/a"); // no de-duplication: the manager matches by path
    // The log records an event after on_plug has returned, so two events mean that both devices
    // are already in `seen`.
    ASSERT_TRUE(eventually([&] { return log.events().size() == 2; }));
    std::lock_guard<std::mutex> lock(seen_mutex);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0], seen[1]);
    // Unlike devices(), an announcement does not probe the node: no channel has been opened until
    // a subscriber does it.
    EXPECT_EQ(backend->collection("/hid/a")->opens, 0);
    EXPECT_TRUE(seen[0]->open());
    seen[0]->close();
}

// A null backend makes the start fail with FailedToCreateWindow. Listing and subscribing both run
// into that failure and return instead of waiting for an event thread.
TEST_F(HidBusTest, WithoutBackendTheStartFailsInsteadOfHanging) {
    auto bus = make_bus(nullptr);
    EXPECT_FALSE(bus->lazyStart());
    EXPECT_EQ(get_last_error().code(), FailedToCreateWindow);

    set_last_error(Success, nullptr, 0);
    EXPECT_TRUE(bus->devices().empty());
    EXPECT_EQ(get_last_error().code(), FailedToCreateWindow);

    announcement_log log;
    log.subscribe(bus, jobs); // returns; the subscription stays
    EXPECT_EQ(get_last_error().code(), FailedToCreateWindow);
    EXPECT_EQ(bus->subscriber_count(), 1);
    // The registration does not try to start the bus. With no event thread to ask, it answers 0
    // and ShuttingDown, not the code of the failed start.
    EXPECT_EQ(bus->registerInterfaceNotification(), 0u);
    EXPECT_EQ(get_last_error().code(), ShuttingDown);
}

// A backend that cannot be watched costs the bus its plug events but not its event thread. The
// start succeeds, the failure goes to the error callback, and opened devices are still tracked.
TEST_F(HidBusTest, UnwatchableBackendIsReportedAndRegistrationsStillWork) {
    backend->refuse_subscriptions(true);
    backend->add(vexil_collection("/hid/a"));
    auto bus = make_bus(backend);
    // The report is looked up below without waiting, so it has to be made before lazyStart
    // returns.
    ASSERT_TRUE(bus->lazyStart());
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(unreported, (std::vector<std::string>{"HidBus::event_thread"}));
    }
    auto d = std::make_shared<HidDevice>(bus, backend, "/hid/a");
    EXPECT_TRUE(d->open());
    EXPECT_EQ(bus->tracked_handles(), 1u);
}

// An id of 0 means failure, and the last error says why: ShuttingDown before the start,
// FailedToRegisterDeviceNotification when the backend refuses.
TEST_F(HidBusTest, InterfaceRegistrationRequests) {
    auto bus = make_bus(backend);
    EXPECT_EQ(bus->registerInterfaceNotification(), 0u);
    EXPECT_EQ(get_last_error().code(), ShuttingDown);
    bus->unregisterInterfaceNotification(1); // only logged

    ASSERT_TRUE(bus->lazyStart());
    EXPECT_EQ(backend->listeners(), 1u);
    // This listener comes on top of the one the start took, so the count goes from 1 to 2 and back
    // to 1 when it is given up.
    const std::uint64_t extra = bus->registerInterfaceNotification();
    EXPECT_NE(extra, 0u);
    EXPECT_EQ(backend->listeners(), 2u);
    bus->unregisterInterfaceNotification(extra);
    EXPECT_EQ(backend->listeners(), 1u);
    bus->unregisterInterfaceNotification(extra); // no longer known: nothing happens
    EXPECT_EQ(backend->listeners(), 1u);

    backend->refuse_subscriptions(true);
    EXPECT_EQ(bus->registerInterfaceNotification(), 0u);
    EXPECT_EQ(get_last_error().code(), FailedToRegisterDeviceNotification);
}

// Dropping the last reference from outside the event thread finishes the work before it returns:
// the listener count and the channel are checked at once, without polling. The device is still
// alive, yet its channel is closed.
TEST_F(HidBusTest, DestructionReleasesEveryRegistration) {
    backend->add(vexil_collection("/hid/a"));
    auto bus = make_bus(backend);
    ASSERT_TRUE(bus->lazyStart());
    auto d = std::make_shared<HidDevice>(bus, backend, "/hid/a");
    ASSERT_TRUE(d->open());
    auto channel = backend->last_channel("/hid/a");
    ASSERT_TRUE(channel->is_open());
    bus.reset();
    EXPECT_EQ(backend->listeners(), 0u);
    EXPECT_FALSE(channel->is_open());
}

// The last reference to the bus goes while its event thread is delivering a plug. A destructor
// that joined that thread from there would wait for itself.
TEST_F(HidBusTest, ReleasedOnItsOwnEventThreadDoesNotJoinItself) {
    backend->add(vexil_collection("/hid/a"));
    auto bus = make_bus(backend);
    std::weak_ptr<HidBus> weak = bus;
    // Guards `bus`, which the test thread uses to subscribe and the event thread later moves from.
    std::mutex owner;
    std::atomic<bool> released{false};
    announcement_log log;
    log.on_plug = [&](const std::shared_ptr<IHardwareDevice>& d) {
        std::shared_ptr<HidBus> last;
        {
            std::lock_guard<std::mutex> lock(owner);
            last = std::move(bus);
        }
        // The event thread holds the bus only for the length of this delivery, so the bus
        // goes when it ends: on the event thread itself.
        last.reset();
        released = true;
    };
    {
        std::lock_guard<std::mutex> lock(owner);
        // The immediate executor keeps the callback on the event thread; through the job queue,
        // the release would happen on another thread and prove nothing.
        log.subscribe(bus, immediate_executor());
    }
    backend->plug("/hid/a");
    ASSERT_TRUE(eventually([&] { return released.load(); }));
    EXPECT_TRUE(eventually([&] { return weak.expired(); }));
    // Expired is not yet destroyed: the destructor, running on the event thread, lets go of
    // the backend's listener a moment later.
    EXPECT_TRUE(eventually([&] { return backend->listeners() == 0u; }));
    // Later changes reach nobody and break nothing.
    backend->plug("/hid/a");
}

// Holds a bus's event thread inside the delivery of a plug until released.
class event_thread_hold {
public:
    // The callback is set before the subscription and the plug comes last, so the delivery cannot
    // miss the callback. The plug does not wait for the event thread; call holding() before
    // counting on the hold.
    event_thread_hold(const std::shared_ptr<HidBus>& bus, fake_hid_backend& backend,
                      const std::string& plugged) {
        m_log.on_plug = [this](const std::shared_ptr<IHardwareDevice>&) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_holding = true;
            m_changed.notify_all();
            // The predicate makes an early release() count. As m_release is not set back, later
            // plugs pass straight through.
            m_changed.wait(lock, [&] { return m_release; });
        };
        m_log.subscribe(bus, immediate_executor());
        backend.plug(plugged);
    }
    // Lets the event thread go even when an assertion ends the test early. The tests declare the
    // hold after the bus, so this runs before the bus is torn down.
    ~event_thread_hold() { release(); }
    bool holding() {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Waits in real time, not on the manual clock, and gives false if the delivery has not
        // arrived after ten seconds.
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_holding; });
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_release = true;
        }
        m_changed.notify_all();
    }
    // True once the held delivery has ended.
    bool passed() {
        // The plug is recorded once its callback returns. The count must be exactly 1, so ask
        // before causing further events.
        return eventually([&] { return m_log.events().size() == 1; });
    }

private:
    announcement_log m_log;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_holding = false;
    bool m_release = false;
};

TEST_F(HidBusTest, AnOpenTracksItsHandleAtOnceWhileTheEventThreadIsBusy) {
    backend->add(vexil_collection("/hid/a"));
    backend->add(vexil_collection("/hid/b"));
    auto bus = make_bus(backend);
    event_thread_hold hold(bus, *backend, "/hid/b");
    ASSERT_TRUE(hold.holding());

    // No turn on the event thread: the open needs neither it nor the clock.
    auto d = std::make_shared<HidDevice>(bus, backend, "/hid/a");
    std::atomic<bool> done{false};
    // A plain bool is enough: it is written before the thread ends and read after the join.
    bool opened = false;
    std::thread opener([&] {
        opened = d->open();
        done = true;
    });
    const bool at_once = eventually([&] { return done.load(); });
    if (!at_once)
        clock.advance(HidEventThread::request_timeout); // lets a waiting open give up
    // The join comes before the assertions, because leaving the test with a joinable std::thread
    // would terminate the program.
    opener.join();
    ASSERT_TRUE(at_once) << "the open waited for the event thread";
    ASSERT_TRUE(opened);
    EXPECT_EQ(bus->tracked_handles(), 1u);
    auto channel = backend->last_channel("/hid/a");
    ASSERT_TRUE(channel->is_open());

    // The event thread, once free, closes the handle it tracks when the device goes.
    hold.release();
    ASSERT_TRUE(hold.passed());
    backend->unplug("/hid/a");
    EXPECT_TRUE(eventually([&] { return !channel->is_open(); }));
}

// A request that gives up must also be withdrawn. Otherwise the event thread would carry it out
// once free, and leave a listener whose id nobody holds.
TEST_F(HidBusTest, ARequestToTheEventThreadThatTimesOutFailsAndIsNotLeftBehind) {
    backend->add(vexil_collection("/hid/b"));
    auto bus = make_bus(backend);
    event_thread_hold hold(bus, *backend, "/hid/b");
    ASSERT_TRUE(hold.holding());
    const std::size_t listeners = backend->listeners();

    // Starts as a valid-looking id, so the 0 below has to come from the call.
    std::uint64_t registered = 1;
    ErrorInfo why;
    std::thread asker([&] {
        registered = bus->registerInterfaceNotification();
        // Taken on the asking thread, straight after the call it belongs to.
        why = get_last_error();
    });
    // Time may move only once the request is waiting on the clock; a wait begun after the advance
    // would count from the later time and not end.
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(HidEventThread::request_timeout);
    asker.join();
    EXPECT_EQ(registered, 0u);
    // A failure that says why, not a last error of success.
    EXPECT_EQ(why.code(), FailedToRegisterDeviceNotification);

    hold.release();
    ASSERT_TRUE(hold.passed());
    // The thread has passed the withdrawn request without registering anything.
    EXPECT_EQ(backend->listeners(), listeners);
    // Asking again works, and the count rises by exactly one: the withdrawn request has not been
    // carried out late.
    EXPECT_NE(bus->registerInterfaceNotification(), 0u);
    EXPECT_EQ(backend->listeners(), listeners + 1);
}

} // namespace
} // namespace devio
