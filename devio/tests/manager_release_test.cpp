// The device manager's release: when it returns, its buses are closed, its devices removed, its
// retry timer and queue stopped, and nothing of it calls out any more, even while one of its
// own jobs still holds it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devio/manager/device_manager.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "ombi/platform/clock.h"
#include "ombi/platform/hid_sim.h"
#include "ombi/sim/hid_plug.h"
#include "ombi/sim/simulated_device.h"
#include "ombi/testing/eventually.h"
#include "ombi/testing/shared_promise.h"
#include "support/manager_rig.h"
#include "support/sim_device.h"

namespace devio {
namespace {

using namespace std::chrono_literals;
using ombi::testing::eventually;
using testing::arrival_log;
using testing::receiver_script;
using testing::receiver_stack_rig;
using testing::scripted_bus;
using testing::scripted_hardware;

// Holds the manager's queue inside an ActiveChanged handler (on the immediate executor, so
// the handler runs in the manager's own job, which holds the manager) until opened.
class queue_blocker : public Subscriber<IIDeviceManager::ActiveChanged> {
public:
    void onActiveChanged(bool) override {
        // Raised before the wait, so a test that sees it true knows the queue is occupied.
        entered = true;
        opened.wait();
    }
    void open() { gate.set_value(); }

    // Written on the thread that runs the handler and polled by the test's thread, hence atomic.
    std::atomic<bool> entered{false};

private:
    ombi::testing::shared_promise<void> gate;
    // Must stay below the gate: members are initialised in the order of declaration, and this one
    // takes its future from the gate.
    std::shared_future<void> opened = gate.get_future().share();
};

// A mouse on a scripted bus and a receiver whose enumeration never succeeds, so that the retry
// timer's thread waits on the clock. The bus records which thread closed it.
class ManagerRelease : public ::testing::Test {
protected:
    void SetUp() override {
        bus->add(std::make_shared<scripted_hardware>("usb:mouse", 0x6A82, BusTypeUsbHid), false);
        bus->add(std::make_shared<scripted_hardware>("usb:r1", 0x5A01, BusTypeUsbHid), false);
        receivers.script("usb:r1", receiver_script{-1, 0, {0x6A90}});
        DeviceManager::Options o;
        o.seed = 1;
        o.clock = clock.get();
        // The manager gets the fixture's own bus, so a test can still ask it who closed it and who
        // listens after the manager is gone.
        o.primary_bus = [made = bus](DeviceManager&) { return made; };
        o.receiver_factory = receivers.factory();
        manager = DeviceManager::create(o);
        // Usb and Varrow are off by default. Both are switched on before the subscription so that
        // the mouse and the receiver are there when the devices are listed.
        ASSERT_TRUE(manager->config_set(Usb, true));
        ASSERT_TRUE(manager->config_set(Varrow, true));
        log->subscribe(IDeviceManager::arrival_removal_producer(manager), immediate_executor());
        // The mouse and the receiver itself; the paired 0x6A90 is absent because its receiver has
        // not been enumerated.
        ASSERT_EQ(manager->devices().size(), 2u);
        // Without a thread known to be waiting here, finding no waiters after the release would
        // prove nothing.
        ASSERT_TRUE(clock->wait_for_waiters(1)) << "no retry pending";
    }
    // The manager may be null here, when a test moved it away, or already released.
    void TearDown() override { testing::release(manager); }
    std::vector<std::string> sorted_events() const {
        // Sorts a copy, so comparisons check which events came and not their order.
        auto events = log->events();
        std::sort(events.begin(), events.end());
        return events;
    }

    // Held by pointer so that a test can destroy it early, and declared above the receiver rig,
    // which is built from it.
    std::unique_ptr<ombi::platform::manual_clock> clock =
        std::make_unique<ombi::platform::manual_clock>();
    std::unique_ptr<arrival_log> log = std::make_unique<arrival_log>();
    receiver_stack_rig receivers{*clock};
    std::shared_ptr<scripted_bus> bus = std::make_shared<scripted_bus>();
    std::shared_ptr<DeviceManager> manager;
};

TEST_F(ManagerRelease, EndsEverythingBeforeItReturnsWhileAJobOfItsQueueHoldsIt) {
    queue_blocker blocker;
    blocker.subscribe(IDeviceManager::active_changed_producer(manager), immediate_executor());
    // Asynchronous because the handler blocks until the gate opens; the synchronous call would
    // wait for it on this thread, which is the one that opens it.
    future<void> held = manager->set_active_async(false);
    ASSERT_TRUE(eventually([&] { return blocker.entered.load(); }));

    // Watches the manager without owning it, so that it can show whether the last reference is
    // gone.
    std::weak_ptr<DeviceManager> weak = manager;
    std::thread::id owner_thread;
    // Moves the fixture's reference into the thread, leaving the running job as the only other
    // holder; mutable lets the lambda reset it.
    std::thread owner([&, m = std::move(manager)]() mutable {
        owner_thread = std::this_thread::get_id();
        EXPECT_TRUE(m->release());
        m.reset();
    });
    // Opened before the join, since the release may have to wait for the held job. Whether the
    // gate opens before or during the release is left to chance, and both must end the same way.
    blocker.open();
    owner.join();

    // All of it happened on the owner's thread, before release returned: nothing is left
    // for the blocked job to end once it lets go.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(bus->closed_on(), owner_thread) << "the bus was not closed by release";
    EXPECT_EQ(bus->subscriber_count(), 0);
    EXPECT_EQ(clock->waiters(), 0u) << "the retry timer still waits";
    EXPECT_EQ(sorted_events(), (std::vector<std::string>{"arrive 5a01", "arrive 6a82",
                                                         "remove 5a01", "remove 6a82"}));
    // The clock and the listener may go now; under the sanitizer nothing may touch them.
    log.reset();
    clock.reset();
    EXPECT_NO_THROW(held.get()) << "the held job itself was let finish";
}

// The call runs one operation and folds its result, last error or exception into a string, so that
// unlike operations can be compared in a single loop.
struct released_row {
    const char* operation;
    std::function<std::string(DeviceManager&)> call;
    const char* outcome;
};

std::string last_error_name() {
    return error_code_name(get_last_error().code());
}

TEST_F(ManagerRelease, AReleasedManagerAnswersWithoutDoingAnything) {
    ASSERT_TRUE(manager->release());
    const std::vector<released_row> rows = {
        {"release again", [](DeviceManager& m) { return std::to_string(m.release()); }, "1"},
        {"devices",
         [](DeviceManager& m) {
             // Stored before the string is built: the operands of + have no fixed order, so the
             // last error could otherwise be read before the operation has set it.
             const std::size_t listed = m.devices().size();
             return std::to_string(listed) + " " + last_error_name();
         },
         "0 JobQueueStopped"},
        {"config_set",
         [](DeviceManager& m) {
             const bool set = m.config_set(Ble, true);
             return std::to_string(set) + " " + last_error_name();
         },
         "0 JobQueueStopped"},
        {"set_active",
         [](DeviceManager& m) {
             const bool set = m.set_active(true);
             return std::to_string(set) + " " + last_error_name();
         },
         "0 JobQueueStopped"},
        {"shutdown_async",
         [](DeviceManager& m) {
             try {
                 m.shutdown_async().get();
                 return std::string("completes");
             } catch (const std::exception&) {
                 return std::string("fails");
             }
         },
         "fails"},
        {"a plug announced afterwards",
         [this](DeviceManager&) {
             // The log already holds two arrivals and the two removals from the release, which
             // makes 4; a fifth entry would mean the late plug was still heard.
             bus->add(std::make_shared<scripted_hardware>("usb:late", 0x6A83, BusTypeUsbHid));
             return std::to_string(log->size());
         },
         "4"},
    };
    for (const released_row& row : rows) {
        SCOPED_TRACE(row.operation);
        EXPECT_EQ(row.call(*manager), row.outcome);
    }
}

TEST_F(ManagerRelease, OnItsOwnQueueItRefusesInsteadOfWaitingForItself) {
    DeviceManager* raw = manager.get();
    // Runs the release inside a job of the queue it would have to stop. It must return false at
    // once, or this get() would never finish.
    EXPECT_FALSE(manager->executor().async([raw] { return raw->release(); }, "").get());
    EXPECT_EQ(manager->snapshot().devices, 2u) << "a refused release took something down";
    // The refusal did not use up the release: from another thread it still does the full work,
    // including ending the retry wait.
    EXPECT_TRUE(manager->release());
    EXPECT_EQ(clock->waiters(), 0u);
}

// A backend that counts the listeners the HID bus's event thread holds on it.
class listener_counting_backend : public ombi::platform::hid::backend {
public:
    explicit listener_counting_backend(std::shared_ptr<ombi::platform::hid::sim_backend> inner)
        : inner_(std::move(inner)) {}
    std::string_view name() const override { return inner_->name(); }
    ombi::platform::hid::enumeration enumerate() override { return inner_->enumerate(); }
    ombi::platform::hid::open_result open(const std::string& path) override {
        return inner_->open(path);
    }
    std::uint64_t subscribe(ombi::platform::hid::listener on_event) override {
        const std::uint64_t id = inner_->subscribe(std::move(on_event));
        // An id of 0 is taken as a subscription that did not happen and is not counted.
        if (id != 0)
            ++listening;
        return id;
    }
    void unsubscribe(std::uint64_t id) override {
        // The count drops after the inner backend has let go, so a count of zero is not seen while
        // that call is still under way.
        inner_->unsubscribe(id);
        --listening;
    }

    std::atomic<int> listening{0};

private:
    std::shared_ptr<ombi::platform::hid::sim_backend> inner_;
};

TEST(ManagerReleaseHid, TheHidBusStopsListeningEvenWhileSomebodyElseHoldsIt) {
    ombi::platform::manual_clock clock;
    auto sim = std::make_shared<ombi::platform::hid::sim_backend>(clock);
    auto counting = std::make_shared<listener_counting_backend>(sim);
    auto model = std::make_shared<ombi::sim::simulated_device>(testing::sim_description(),
                                                               "sim:mouse", clock);
    // Plugged into the simulated backend directly; the counting one forwards to the same object
    // and so sees the mouse too.
    auto plug = ombi::sim::hid_plug::attach(*sim, model, 0x7A50);
    ASSERT_TRUE(plug);
    std::shared_ptr<IHardwareBus> hid;
    DeviceManager::Options o;
    o.seed = 1;
    o.clock = &clock;
    o.primary_bus = [&](DeviceManager& m) {
        // Keeps a second reference, so that the bus outlives the manager's use of it and its
        // destructor cannot be what ends the listening.
        hid = m.make_hid_bus(counting);
        return hid;
    };
    auto manager = DeviceManager::create(o);
    // Set before the subscription starts the connection, which then stacks once.
    ASSERT_TRUE(manager->config_set(Usb, true));
    arrival_log log;
    log.subscribe(IDeviceManager::arrival_removal_producer(manager), immediate_executor());
    ASSERT_EQ(manager->devices().size(), 1u);
    // The event thread subscribes in its own time; without this wait the zero below could merely
    // mean that it had not started.
    ASSERT_TRUE(eventually([&] { return counting->listening.load() > 0; }));

    ASSERT_TRUE(manager->release());
    // Checked while the manager and the bus both still exist, so only the release can have ended
    // the subscription.
    EXPECT_EQ(counting->listening.load(), 0) << "the HID bus's event thread still listens";
    EXPECT_EQ(log.events(), (std::vector<std::string>{"arrive 6a82", "remove 6a82"}));
    manager.reset();
    hid.reset();
}

} // namespace
} // namespace devio
