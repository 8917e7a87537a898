// The Bluetooth status watcher over the platform's sim Bluetooth backend: what it publishes at
// start and after each radio change, and how it starts and stops.

#include <gtest/gtest.h>

#include <QObject>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ombi/platform/bluetooth_sim.h"
#include "ombi/testing/eventually.h"
#include "system/bluetooth_status_provider.h"

namespace {

namespace bt = ombi::platform::bt;
using ombi::frontend::bluetooth_status_provider;
using ombi::frontend::worker_thread_result;

// The main window's side: records each result and the thread it came on.
class bluetooth_status_recorder : public QObject {
public:
    // One delivered result, together with the id of the thread the callback ran on.
    struct entry {
        worker_thread_result result;
        std::thread::id thread;
    };
    // Passed to initialize as a plain function, so the recorder comes back through user_data; the
    // cast holds only when that pointer is a bluetooth_status_recorder. The first result arrives
    // on the test's thread and later ones on the watcher's, hence the lock.
    static void record(QObject* user_data, worker_thread_result result) {
        auto* self = static_cast<bluetooth_status_recorder*>(user_data);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->entries.push_back({result, std::this_thread::get_id()});
    }
    // Hands out a copy made under the lock, so a test can walk the results while the watcher
    // thread goes on adding more.
    std::vector<entry> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }
    std::size_t count() { return taken().size(); }
    // Checks one snapshot, so the emptiness test and back() see the same entries. With no result
    // yet it is false for either value, so a wait for "off" cannot pass before something was
    // published.
    bool last_is(bool on) {
        const auto all = taken();
        return !all.empty() && all.back().result.value == on;
    }

private:
    std::mutex mutex;
    std::vector<entry> entries;
};

// Each test gets a new fixture, so it starts with an empty backend and recorder. A provider is a
// local of the test body and is therefore destroyed before the window it reports to.
class BluetoothStatusProvider : public ::testing::Test {
protected:
    void add_radio(const std::string& path, bool powered) {
        bt::radio_info r;
        r.path = path;
        // The running count gives each radio of a test its own address: the first ends in 00, the
        // second in 01.
        r.addr = 0x112233445500u + radio_count++;
        r.name = "radio";
        r.powered = powered;
        ASSERT_TRUE(backend->add_radio(r));
    }
    // Waits for the backend to have delivered every event made so far.
    void settle() {
        std::atomic<bool> done{false};
        // The radio named here is never added, so the request serves only for its completion
        // callback, whatever result it carries.
        backend->stop_scan("no-such-radio", [&](const bt::result&) { done = true; });
        ASSERT_TRUE(ombi::testing::eventually([&] { return done.load(); }));
    }
    // Returns when the backend has completed the request, which says nothing about the watcher
    // having read the change; tests wait for that separately.
    void power(const std::string& path, bool on) {
        std::atomic<bool> done{false};
        backend->set_powered(path, on, [&](const bt::result& r) {
            EXPECT_TRUE(r.ok()) << r.text;
            done = true;
        });
        ASSERT_TRUE(ombi::testing::eventually([&] { return done.load(); }));
    }

    std::shared_ptr<bt::sim_backend> backend = std::make_shared<bt::sim_backend>();
    bluetooth_status_recorder window;
    int radio_count = 0;
};

TEST_F(BluetoothStatusProvider, PublishesOnceDuringInitializeOnTheCallersThread) {
    struct row {
        const char* what;
        std::vector<bool> radios; // powered, per radio
        bool available;
        bool on;
    };
    const std::vector<row> rows = {
        {"no radio", {}, true, false},
        {"one powered", {true}, true, true},
        {"one off", {false}, true, false},
        {"any powered counts", {false, true}, true, true},
        {"service unreachable", {true}, false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // A fresh backend per row, or the radios of earlier rows would still count towards the
        // power status.
        backend = std::make_shared<bt::sim_backend>();
        for (std::size_t i = 0; i < r.radios.size(); ++i)
            add_radio("sim/hci" + std::to_string(i), r.radios[i]);
        backend->set_available(r.available);
        // The radios' own events must be delivered before the provider exists; one arriving late
        // could cause a second result and break the count of one.
        settle();
        // Declared before the provider, so it is destroyed after it and outlasts any callback.
        bluetooth_status_recorder recorder;
        bluetooth_status_provider provider(backend);
        provider.initialize(&bluetooth_status_recorder::record, &recorder);
        const auto first = recorder.taken();
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].result,
                  (worker_thread_result{worker_thread_result::BLUETOOTH_POWER_STATUS, r.on}));
        EXPECT_EQ(first[0].thread, std::this_thread::get_id());
        // With the watcher ended, no late result can slip in after the count is taken.
        provider.event_loop_stop();
        EXPECT_EQ(recorder.count(), 1u) << "nothing else without a change";
    }
}

TEST_F(BluetoothStatusProvider, EachRadioChangeIsReadAgainOnTheWatcherThread) {
    add_radio("sim/hci0", true);
    bluetooth_status_provider provider(backend);
    provider.initialize(&bluetooth_status_recorder::record, &window);
    // No wait is needed, since initialize publishes its first reading before it returns.
    ASSERT_TRUE(window.last_is(true));

    power("sim/hci0", false);
    ASSERT_TRUE(ombi::testing::eventually([&] { return window.last_is(false); }));
    power("sim/hci0", true);
    ASSERT_TRUE(ombi::testing::eventually([&] { return window.last_is(true); }));

    // Pulled: no radio is off; a second one plugged in powered is on again.
    ASSERT_TRUE(backend->remove_radio("sim/hci0"));
    ASSERT_TRUE(ombi::testing::eventually([&] { return window.last_is(false); }));
    add_radio("sim/hci1", true);
    ASSERT_TRUE(ombi::testing::eventually([&] { return window.last_is(true); }));

    // The service going away reads off.
    backend->set_available(false);
    // sim/hci1 is still powered, so "off" can come only from the unreachable service, not from the
    // radios.
    add_radio("sim/hci2", false);
    ASSERT_TRUE(ombi::testing::eventually([&] { return window.last_is(false); }));

    const auto all = window.taken();
    // Starts at 1 because entry 0 was published by initialize on this very thread.
    for (std::size_t i = 1; i < all.size(); ++i) {
        EXPECT_NE(all[i].thread, std::this_thread::get_id()) << "result " << i;
        EXPECT_EQ(all[i].result.event, worker_thread_result::BLUETOOTH_POWER_STATUS);
    }
}

TEST_F(BluetoothStatusProvider, ASecondInitializeThrowsAndLeavesTheWatcherRunning) {
    add_radio("sim/hci0", true);
    bluetooth_status_provider provider(backend);
    provider.initialize(&bluetooth_status_recorder::record, &window);
    bluetooth_status_recorder other;
    try {
        provider.initialize(&bluetooth_status_recorder::record, &other);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "bluetooth_status_provider already initialized");
    }
    EXPECT_EQ(other.count(), 0u);
    // The refused call did not publish again to the first callee either.
    EXPECT_EQ(window.count(), 1u);
    // One watcher still: one change, one result, to the first callee.
    power("sim/hci0", false);
    ASSERT_TRUE(ombi::testing::eventually([&] { return window.count() == 2; }));
    // A duplicate could still be on its way when the count reaches 2, so the events are flushed
    // before it is checked again.
    settle();
    EXPECT_EQ(window.count(), 2u);
    EXPECT_EQ(other.count(), 0u);
}

TEST_F(BluetoothStatusProvider, StopReturnsOnceTheWatcherHasEndedAndNothingFollows) {
    add_radio("sim/hci0", true);
    {
        bluetooth_status_provider provider(backend);
        provider.initialize(&bluetooth_status_recorder::record, &window);
        provider.event_loop_stop();
        provider.event_loop_stop(); // twice is harmless
        power("sim/hci0", false);
        settle();
        // Still only the reading from initialize: the change made after the stop was delivered by
        // the backend but reached no watcher.
        EXPECT_EQ(window.count(), 1u);
    }
    // Destroyed while running: the destructor stops it.
    {
        bluetooth_status_provider provider(backend);
        provider.initialize(&bluetooth_status_recorder::record, &window);
    }
    power("sim/hci0", true);
    settle();
    // One initial reading from each of the two providers, 1 + 1 = 2; the power change after the
    // destructor adds none.
    EXPECT_EQ(window.count(), 2u);
    // Never started: nothing to stop.
    { bluetooth_status_provider idle(backend); }
}

TEST_F(BluetoothStatusProvider, WithoutABackendItReadsOffOnce) {
    bluetooth_status_provider provider(nullptr);
    provider.initialize(&bluetooth_status_recorder::record, &window);
    const auto all = window.taken();
    // A null backend still yields the reading that initialize owes its caller, and stopping
    // afterwards must return as usual.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_FALSE(all[0].result.value);
    provider.event_loop_stop();
}

} // namespace
