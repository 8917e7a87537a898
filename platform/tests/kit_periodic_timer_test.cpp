#include "ombi/platform/kit/periodic_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "ombi/platform/kit/run_loop.h"

using namespace std::chrono_literals;
using ombi::platform::kit::kit_exception;
using ombi::platform::kit::periodic_timer;

namespace {

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace

TEST(KitPeriodicTimer, PeriodicAlarmsUntilStopped) {
    std::atomic<int> alarms{0};
    periodic_timer t("watch", [&] { ++alarms; });
    auto t0 = std::chrono::steady_clock::now();
    t.start(20ms, true);
    ASSERT_TRUE(wait_for([&] { return alarms.load() >= 3; }));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 60ms);
    t.stop();
    EXPECT_FALSE(t.is_running());
    const int at_stop = alarms.load();
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(alarms.load(), at_stop);
}

TEST(KitPeriodicTimer, OneShotFiresOnce) {
    std::atomic<int> alarms{0};
    periodic_timer t("once", [&] { ++alarms; });
    t.start(10ms, false);
    ASSERT_TRUE(wait_for([&] { return alarms.load() == 1; }));
    ASSERT_TRUE(wait_for([&] { return !t.is_running(); }));
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(alarms.load(), 1);
}

TEST(KitPeriodicTimer, StopAndRestartFromInsideTheAlarm) {
    struct row {
        const char* what;
        bool periodic;
        int restarts; // how often the alarm re-arms the timer as a one-shot
        int expected;
    };
    for (const row& r : {row{"periodic stopped in its first alarm", true, 0, 1},
                         row{"one-shot re-armed twice", false, 2, 3}}) {
        SCOPED_TRACE(r.what);
        std::atomic<int> alarms{0};
        periodic_timer* self = nullptr;
        periodic_timer t("inside", [&] {
            int n = ++alarms;
            if (n <= r.restarts)
                self->start(10ms, false);
            else
                self->stop();
        });
        self = &t;
        t.start(10ms, r.periodic);
        ASSERT_TRUE(wait_for([&] { return alarms.load() == r.expected && !t.is_running(); }));
        std::this_thread::sleep_for(40ms);
        EXPECT_EQ(alarms.load(), r.expected);
    }
}

TEST(KitPeriodicTimer, StopWaitsForARunningAlarm) {
    std::promise<void> entered;
    std::atomic<bool> finished{false};
    periodic_timer t("slow", [&] {
        entered.set_value();
        std::this_thread::sleep_for(40ms);
        finished = true;
    });
    t.start(1ms, false);
    entered.get_future().wait();
    t.stop();
    EXPECT_TRUE(finished.load());
}

TEST(KitPeriodicTimer, CallbackObjectAndThreadName) {
    struct callback : ombi::platform::kit::timer_callback {
        std::promise<std::string> name;
        void alarm() override { name.set_value(ombi::platform::kit::current_thread_name()); }
    } cb;
    periodic_timer t("watchdog timer", cb);
    t.start(1ms, false);
    EXPECT_EQ(cb.name.get_future().get(), "watchdog timer");
}

TEST(KitPeriodicTimer, InvalidSpansAreRefused) {
    periodic_timer t("bad", [] {});
    EXPECT_THROW(t.start(-1ms, false), kit_exception);
    EXPECT_THROW(t.start(0ms, true), kit_exception);
    EXPECT_FALSE(t.is_running());
}
