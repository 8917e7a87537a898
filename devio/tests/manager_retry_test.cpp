// The device manager's retries of receivers whose enumeration failed, on a manual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devio/manager/device_manager.h"
#include "devio/runtime/immediate_executor.h"
#include "ombi/platform/clock.h"
#include "ombi/testing/eventually.h"
#include "support/manager_rig.h"

namespace devio {
namespace {

using namespace std::chrono_literals;
using ombi::testing::eventually;
using testing::receiver_script;
using testing::receiver_stack_rig;
using testing::scripted_bus;
using testing::scripted_hardware;

// Drives a device manager over a scripted bus and a manual clock to check when receivers whose
// enumeration failed are tried again, when the retries end and which errors come out. Each test
// scripts its receivers first and then calls start, which returns with the first enumeration done.
// From there expect_retry_after steps the clock through one wait at a time, and the manager's
// snapshot and the recorded errors show the outcome.
class error_log : public Subscriber<IIDeviceManager::UnreportedError> {
public:
    void onUnreportedError(const char* context, ErrorCode code, const char*,
                           unsigned long) override {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::string(context) + " " + error_code_name(code));
    }
    // Returns a copy made under the lock, so a test can compare it while another error is being
    // added.
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

class ManagerRetry : public ::testing::Test {
protected:
    void TearDown() override { testing::release(manager); }
    void start(const std::vector<std::string>& receiver_paths) {
        for (const auto& p : receiver_paths)
            bus->add(std::make_shared<scripted_hardware>(p, 0x5A01, BusTypeUsbHid), false);
        DeviceManager::Options o;
        o.seed = 1;
        o.clock = &clock;
        o.primary_bus = [this](DeviceManager&) { return bus; };
        o.receiver_factory = receivers.factory();
        manager = DeviceManager::create(o);
        // Subscribed before Varrow is switched on, so an error from the very first enumeration is
        // recorded too.
        errors.subscribe(IDeviceManager::unreported_error_producer(manager), immediate_executor());
        ASSERT_TRUE(manager->config_set(Varrow, true));
        manager->devices();
    }
    // The retry timer waits `delay` and not a millisecond less before `path` is tried again.
    void expect_retry_after(std::chrono::milliseconds delay, const std::string& path) {
        const int before = receivers.enumerations(path);
        // The timer must be waiting before the clock moves; otherwise the advance could pass
        // before the wait has begun.
        ASSERT_TRUE(clock.wait_for_waiters(1)) << "no retry pending";
        clock.advance(delay - 1ms);
        ASSERT_TRUE(clock.wait_for_waiters(1));
        EXPECT_EQ(receivers.enumerations(path), before) << "retried early";
        clock.advance(1ms);
        ASSERT_TRUE(eventually([&] { return receivers.enumerations(path) == before + 1; }));
    }

    // Members are destroyed in reverse order, so the manager goes before the clock, bus and
    // receivers it uses.
    ombi::platform::manual_clock clock;
    std::shared_ptr<scripted_bus> bus = std::make_shared<scripted_bus>();
    receiver_stack_rig receivers{clock};
    error_log errors;
    std::shared_ptr<DeviceManager> manager;
};

TEST_F(ManagerRetry, WaitsDoubleEachTimeAndGivesUpAfterNineRetries) {
    // The second wait is four times the first; from there each doubles, up to 1024s before the
    // ninth retry.
    const std::vector<std::chrono::milliseconds> waits = {2s,   8s,   16s,  32s,  64s,
                                                          128s, 256s, 512s, 1024s};
    struct row {
        // Counts the first enumeration too: with 3, that one and two retries fail and the third
        // retry succeeds, after 2 + 8 + 16 = 26s. With -1 no enumeration succeeds.
        int failures;
        std::size_t retries;
        bool gives_up;
    };
    // The row that gives up has to stay last: errors is not cleared between rows, and the others
    // expect it empty.
    for (const row r : {row{1, 1, false}, row{3, 3, false}, row{-1, 9, true}}) {
        SCOPED_TRACE("failures " + std::to_string(r.failures));
        TearDown();
        bus = std::make_shared<scripted_bus>();
        receivers.script("usb:r1", receiver_script{r.failures, 0, {0x6A90}});
        // The rig outlives the row, so enumerations are counted from here.
        const int base = receivers.enumerations("usb:r1");
        start({"usb:r1"});
        ASSERT_EQ(receivers.enumerations("usb:r1"), base + 1);
        for (std::size_t i = 0; i < r.retries; ++i)
            expect_retry_after(waits[i], "usb:r1");
        ASSERT_TRUE(eventually([&] { return manager->snapshot().retry_count == 0; }));
        EXPECT_EQ(manager->snapshot().retry_busses, 0u);
        // After giving up only the receiver itself is listed; after a success its slot device
        // 0x6A90 is there as well.
        EXPECT_EQ(manager->devices().size(), r.gives_up ? 1u : 2u);
        if (r.gives_up)
            EXPECT_EQ(errors.events(), (std::vector<std::string>{
                                           "VarrowBus VarrowMaxRetryAttempts",
                                           "DeviceManager::add_bus_async retry failed all attempts "
                                           "VarrowMaxRetryAttempts"}));
        else
            EXPECT_TRUE(errors.events().empty());
        testing::release(manager);
    }
}

TEST_F(ManagerRetry, AnEarlierFailureIsRetriedWhenALaterReceiverSucceeds) {
    receivers.script("usb:r1", receiver_script{-1, 0, {0x6A90}});
    receivers.script("usb:r2", receiver_script{1, 0, {0x6A91}});
    start({"usb:r1", "usb:r2"});
    expect_retry_after(2s, "usb:r1");
    ASSERT_TRUE(eventually([&] { return receivers.enumerations("usb:r2") == 2; }));
    // Waits until the manager has dropped the receiver that succeeded, so the next wait concerns
    // usb:r1 alone.
    ASSERT_TRUE(eventually([&] { return manager->snapshot().retry_busses == 1; }));
    expect_retry_after(8s, "usb:r1");
    EXPECT_EQ(receivers.enumerations("usb:r2"), 2) << "the one that succeeded is left alone";
}

// A receiver that fails while a cycle is running joins that cycle at its count: it is tried at
// the cycle's next pass, and its failure neither restarts the timer nor sets the count back.
TEST_F(ManagerRetry, AReceiverFailingDuringARunningCycleKeepsTheCyclesCount) {
    receivers.script("usb:r1", receiver_script{-1, 0, {0x6A90}});
    receivers.script("usb:r2", receiver_script{-1, 0, {0x6A91}});
    start({"usb:r1"});
    expect_retry_after(2s, "usb:r1");
    ASSERT_TRUE(eventually([&] { return manager->snapshot().retry_count == 2; }));

    bus->add(std::make_shared<scripted_hardware>("usb:r2", 0x5A01, BusTypeUsbHid));
    ASSERT_TRUE(eventually([&] { return manager->snapshot().retry_busses == 2; }));
    // This one is the enumeration made on arrival, not a retry.
    EXPECT_EQ(receivers.enumerations("usb:r2"), 1);
    EXPECT_EQ(manager->snapshot().retry_count, 2);

    // The cycle's second wait, not a new first one; both receivers in the same pass.
    expect_retry_after(8s, "usb:r1");
    ASSERT_TRUE(eventually([&] { return receivers.enumerations("usb:r2") == 2; }));
    ASSERT_TRUE(eventually([&] { return manager->snapshot().retry_count == 3; }));
    // Timed on usb:r2 to show it shares the schedule: with a cycle of its own its second retry
    // would come after 8s and fail the early check.
    expect_retry_after(16s, "usb:r2");
}

} // namespace
} // namespace devio
