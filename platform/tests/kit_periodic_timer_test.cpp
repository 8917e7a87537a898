#include "ombi/platform/kit/periodic_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "ombi/platform/clock.h"
#include "ombi/platform/kit/run_loop.h"
#include "ombi/testing/eventually.h"
#include "ombi/testing/shared_promise.h"

using namespace std::chrono_literals;
using ombi::platform::manual_clock;
using ombi::platform::kit::kit_exception;
using ombi::platform::kit::periodic_timer;
using ombi::testing::eventually;

namespace {

// A timer on a manual clock that counts its alarms.
class KitPeriodicTimer : public ::testing::Test {
protected:
    // Steps time by `step` once the timer thread waits for its next due time, and waits until
    // the alarm count reaches `expected`.
    ::testing::AssertionResult step_to(std::chrono::nanoseconds step, int expected) {
        if (!time.wait_for_waiters(1))
            return ::testing::AssertionFailure() << "the timer does not wait";
        time.advance(step);
        if (!eventually([&] { return alarms.load() == expected; }))
            return ::testing::AssertionFailure() << alarms.load() << " alarms, not " << expected;
        return ::testing::AssertionSuccess();
    }

    manual_clock time;
    std::atomic<int> alarms{0};
};

} // namespace

TEST_F(KitPeriodicTimer, PeriodicAlarmsComeEveryPeriodUntilStopped) {
    periodic_timer t(
        "watch", [&] { ++alarms; }, time);
    t.start(20ms, true);
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(step_to(19ms, n - 1));
        EXPECT_EQ(alarms.load(), n - 1) << "an alarm before its period";
        ASSERT_TRUE(step_to(1ms, n));
    }
    t.stop();
    EXPECT_FALSE(t.is_running());
    time.advance(1h);
    EXPECT_EQ(alarms.load(), 3) << "an alarm after stop() returned";
}

TEST_F(KitPeriodicTimer, MissedPeriodsAreSkippedNotCaughtUp) {
    periodic_timer t(
        "late", [&] { ++alarms; }, time);
    t.start(10ms, true);
    ASSERT_TRUE(step_to(35ms, 1)); // three periods passed: one alarm
    ASSERT_TRUE(step_to(4ms, 1));  // 39 ms: the next due time is 40 ms, on the old grid
    ASSERT_TRUE(step_to(1ms, 2));
    EXPECT_TRUE(time.wait_for_waiters(1));
    EXPECT_EQ(alarms.load(), 2);
}

TEST_F(KitPeriodicTimer, OneShotFiresOnce) {
    periodic_timer t(
        "once", [&] { ++alarms; }, time);
    t.start(10ms, false);
    ASSERT_TRUE(step_to(10ms, 1));
    ASSERT_TRUE(eventually([&] { return !t.is_running(); }));
    time.advance(1h);
    t.stop(); // joins the thread, so a second alarm would have come by now
    EXPECT_EQ(alarms.load(), 1);
}

TEST_F(KitPeriodicTimer, StopAndRestartFromInsideTheAlarm) {
    struct row {
        const char* what;
        bool periodic;
        int restarts; // how often the alarm re-arms the timer as a one-shot
        int expected;
    };
    for (const row& r : {row{"periodic stopped in its first alarm", true, 0, 1},
                         row{"one-shot re-armed twice", false, 2, 3}}) {
        SCOPED_TRACE(r.what);
        alarms = 0;
        periodic_timer* self = nullptr;
        periodic_timer t(
            "inside",
            [&] {
                int n = ++alarms;
                if (n <= r.restarts)
                    self->start(10ms, false);
                else
                    self->stop();
            },
            time);
        self = &t;
        t.start(10ms, r.periodic);
        for (int n = 1; n <= r.expected; ++n)
            ASSERT_TRUE(step_to(10ms, n));
        ASSERT_TRUE(eventually([&] { return !t.is_running(); }));
        time.advance(1h);
        t.stop();
        EXPECT_EQ(alarms.load(), r.expected);
    }
}

TEST_F(KitPeriodicTimer, SpansBeyondTheClockRangeNeverComeDue) {
    struct row {
        const char* what;
        bool periodic;
        int alarms_first; // alarms after one span has passed
    };
    // A span near the range's end first fires, and its next due time then saturates.
    const auto huge = std::chrono::nanoseconds::max();
    const auto half = std::chrono::nanoseconds::max() / 2;
    for (const row& r : {row{"one-shot of nanoseconds::max", false, 0},
                         row{"periodic of nanoseconds::max", true, 0},
                         row{"periodic of half the range", true, 1}}) {
        SCOPED_TRACE(r.what);
        manual_clock c;
        std::atomic<int> n{0};
        periodic_timer t(
            "far", [&] { ++n; }, c);
        t.start(r.alarms_first ? half : huge, r.periodic);
        ASSERT_TRUE(c.wait_for_waiters(1));
        c.advance(half);
        ASSERT_TRUE(eventually([&] { return n.load() == r.alarms_first; }));
        ASSERT_TRUE(c.wait_for_waiters(1)) << "the timer no longer waits";
        c.advance(24h * 365);
        t.stop();
        EXPECT_EQ(n.load(), r.alarms_first);
    }
}

TEST_F(KitPeriodicTimer, StopWaitsForARunningAlarm) {
    ombi::testing::shared_promise<void> entered;
    std::atomic<bool> finished{false};
    periodic_timer t(
        "slow",
        [&] {
            entered.set_value();
            std::this_thread::sleep_for(40ms); // gives a stop() that does not wait time to return
            finished = true;
        },
        time);
    t.start(1ms, false);
    ASSERT_TRUE(time.wait_for_waiters(1));
    time.advance(1ms);
    entered.get_future().wait();
    t.stop();
    EXPECT_TRUE(finished.load());
}

TEST_F(KitPeriodicTimer, CallbackObjectAndThreadName) {
    struct callback : ombi::platform::kit::timer_callback {
        ombi::testing::shared_promise<std::string> name;
        void alarm() override { name.set_value(ombi::platform::kit::current_thread_name()); }
    } cb;
    periodic_timer t("watchdog timer", cb, time);
    t.start(1ms, false);
    ASSERT_TRUE(time.wait_for_waiters(1));
    time.advance(1ms);
    EXPECT_EQ(cb.name.get_future().get(), "watchdog timer");
}

// Starts from several threads at once (policies re-armed by jobs on different queues) leave
// one running loop; none may replace a loop another start has just made.
TEST_F(KitPeriodicTimer, StartsFromSeveralThreadsAtOnceLeaveOneLoop) {
    periodic_timer t(
        "watch", [&] { ++alarms; }, time);
    std::atomic<bool> go{false};
    std::vector<std::thread> starters;
    for (int i = 0; i < 8; ++i)
        starters.emplace_back([&] {
            while (!go.load()) {
            }
            for (int n = 0; n < 200; ++n)
                t.start(20ms, true);
        });
    go = true;
    for (auto& s : starters)
        s.join();
    EXPECT_TRUE(t.is_running());
    ASSERT_TRUE(step_to(20ms, 1));
    t.stop();
    EXPECT_FALSE(t.is_running());
}

// An alarm that re-arms its timer while another thread stops it: the stop wins, returns, and
// no alarm comes after it (the destructor of a timer's owner stops it this way).
TEST_F(KitPeriodicTimer, AStopFromAnotherThreadWinsOverARestartInTheAlarm) {
    std::promise<void> in_alarm;
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    periodic_timer* self = nullptr;
    periodic_timer t(
        "restarts",
        [&] {
            if (++alarms == 1) {
                in_alarm.set_value();
                opened.wait();
            }
            self->start(10ms, false);
        },
        time);
    self = &t;
    t.start(10ms, false);
    ASSERT_TRUE(time.wait_for_waiters(1));
    time.advance(10ms);
    in_alarm.get_future().wait();
    auto stopped = std::async(std::launch::async, [&] { t.stop(); });
    ASSERT_TRUE(eventually([&] { return !t.is_running(); })) << "the stop did not begin";
    gate.set_value();
    ASSERT_TRUE(eventually([&] { return stopped.wait_for(0ms) == std::future_status::ready; }))
        << "the stop waits for a loop the alarm revived";
    EXPECT_FALSE(t.is_running());
    time.advance(1h);
    EXPECT_EQ(alarms.load(), 1);
}

TEST_F(KitPeriodicTimer, InvalidSpansAreRefused) {
    periodic_timer t("bad", [] {});
    EXPECT_THROW(t.start(-1ms, false), kit_exception);
    EXPECT_THROW(t.start(0ms, true), kit_exception);
    EXPECT_FALSE(t.is_running());
}
