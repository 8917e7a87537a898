/*
 * Drives generic_timer and single_shot_timer with a manual clock, so due times are exact and
 * intervals of hours or years cost no real time. The callbacks call fire(), which records the
 * clock's offset from the start of the test, and the test thread compares the number and times of
 * these records. The order in step_to carries the tests: the timer must be waiting on the clock
 * before time is advanced, and the count is read only afterwards. Starting, stopping, restarting
 * and destroying a timer are tried both while it waits and from inside its callback.
 */
#include "ombi/util/generic_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "ombi/platform/clock.h"
#include "ombi/testing/eventually.h"
#include "ombi/testing/shared_promise.h"

using namespace std::chrono_literals;
using ombi::platform::clock;
using ombi::platform::manual_clock;
using ombi::testing::eventually;
using ombi::util::generic_timer;
using ombi::util::single_shot_timer;

namespace {

// Timers on a manual clock; the callback `fire` records the clock's time of each firing.
class GenericTimer : public ::testing::Test {
protected:
    // Runs on the timer's thread while the test reads the list, hence the lock here and in the two
    // readers below.
    void fire() {
        std::lock_guard<std::mutex> l(m);
        at.push_back(time.now() - t0);
    }
    std::size_t count() {
        std::lock_guard<std::mutex> l(m);
        return at.size();
    }
    clock::duration firing(std::size_t i) {
        std::lock_guard<std::mutex> l(m);
        // A firing that never happened makes at() throw instead of reading past the end.
        return at.at(i);
    }
    // Steps time by `step` once the timer thread waits for its deadline, then waits until
    // `expected` firings have happened.
    ::testing::AssertionResult step_to(std::chrono::milliseconds step, std::size_t expected) {
        // If time moved before the timer had set its deadline, the deadline would be counted from
        // the later time and the expected firing would not come.
        if (!time.wait_for_waiters(1))
            return ::testing::AssertionFailure() << "the timer does not wait";
        time.advance(step);
        // When `expected` is the present count this can hold at once, so a step that should be
        // silent is confirmed by the counts and firing times checked after it.
        if (!eventually([&] { return count() == expected; }))
            return ::testing::AssertionFailure() << count() << " firings, not " << expected;
        return ::testing::AssertionSuccess();
    }
    // Once the timer thread has left its loop nothing can fire any more, however far time
    // moves.
    void expect_finished(generic_timer& t, std::size_t expected) {
        ASSERT_TRUE(eventually([&] { return !t.is_running(); }));
        time.advance(24h);
        EXPECT_EQ(count(), expected);
    }

    manual_clock time;
    // Initialised from the clock, so it has to stay declared after it.
    const clock::time_point t0 = time.now();
    std::mutex m;
    std::vector<clock::duration> at;
};

} // namespace

TEST_F(GenericTimer, SingleShotFiresOnceAfterTheInterval) {
    single_shot_timer t(
        40, [&] { fire(); }, false, time);
    EXPECT_FALSE(t.is_running());
    t.start();
    // 39 ms must pass silently and the next one makes 40, so a firing one tick early or late is
    // noticed.
    ASSERT_TRUE(step_to(39ms, 0));
    ASSERT_TRUE(step_to(1ms, 1));
    EXPECT_EQ(firing(0), 40ms);
    expect_finished(t, 1);
}

TEST_F(GenericTimer, StartNowFromTheConstructor) {
    single_shot_timer t(
        10, [&] { fire(); }, true, time);
    ASSERT_TRUE(step_to(10ms, 1));
}

TEST_F(GenericTimer, SingleShotRestartedFromItsCallbackFiresOnceMore) {
    // The callback needs the timer before the timer exists, so it goes through this pointer, which
    // is set before start().
    single_shot_timer* self = nullptr;
    single_shot_timer t(
        30,
        [&] {
            fire();
            // The count already includes the current firing, so only the first one restarts the
            // timer; the second lets it end.
            if (count() == 1)
                self->start();
        },
        false, time);
    self = &t;
    t.start();
    ASSERT_TRUE(step_to(30ms, 1));
    ASSERT_TRUE(step_to(29ms, 1));
    ASSERT_TRUE(step_to(1ms, 2));
    EXPECT_EQ(firing(1) - firing(0), 30ms) << "one interval after the first firing";
    expect_finished(t, 2);
}

// The first start is due at 60 ms. The restart at 20 ms moves that to 80: the step to 79 passes
// the old due time without a firing, and the next millisecond brings the only one.
TEST_F(GenericTimer, RestartFromAnotherThreadLeavesOneFiringDue) {
    single_shot_timer t(
        60, [&] { fire(); }, false, time);
    t.start();
    ASSERT_TRUE(step_to(20ms, 0));
    t.start();
    ASSERT_TRUE(step_to(59ms, 0));
    ASSERT_TRUE(step_to(1ms, 1));
    EXPECT_EQ(firing(0), 80ms) << "measured from the restart";
    expect_finished(t, 1);
}

// The callback moves the clock by 30 ms itself, and the next interval of 20 ms begins after it
// returns. Firings therefore come at 20, 70 and 120 ms, 50 apart; a fixed rate would put them
// closer together.
TEST_F(GenericTimer, RepeatingTimerKeepsAFixedDelayAfterEachCallback) {
    generic_timer t(
        20,
        [&] {
            fire();
            time.advance(30ms); // the callback's own run time
        },
        false, false, time);
    t.start();
    for (std::size_t n = 1; n <= 3; ++n)
        ASSERT_TRUE(step_to(20ms, n));
    t.stop();
    EXPECT_FALSE(t.is_running());
    for (std::size_t i = 1; i < 3; ++i)
        EXPECT_EQ(firing(i) - firing(i - 1), 50ms) << "interval plus the callback's run time";
    time.advance(1h);
    EXPECT_EQ(count(), 3u);
}

TEST_F(GenericTimer, StopWhileWaitingReturnsWithoutAnyTimePassing) {
    generic_timer t(
        2000, [&] { fire(); }, false, false, time);
    t.start();
    // Makes sure that stop() meets a timer already in its wait, not one still starting.
    ASSERT_TRUE(time.wait_for_waiters(1));
    // Time stands still: only the wake-up of stop() can end the wait.
    auto stopped = std::async(std::launch::async, [&] { t.stop(); });
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(t.is_running());
    EXPECT_EQ(count(), 0u);
}

TEST_F(GenericTimer, DestroyingAnArmedTimerPreventsTheFiring) {
    {
        single_shot_timer t(
            30, [&] { fire(); }, false, time);
        t.start();
        ASSERT_TRUE(step_to(29ms, 0));
    }
    // The timer was destroyed at 29 of its 30 ms. Going past the due time shows that no thread or
    // deadline is left behind.
    time.advance(1h);
    EXPECT_EQ(count(), 0u);
}

// Here stop() is called on the timer's own thread, which cannot wait for itself to end. The end is
// therefore awaited from the test thread, through is_running().
TEST_F(GenericTimer, StopFromInsideTheCallbackEndsARepeatingTimer) {
    generic_timer* self = nullptr;
    generic_timer t(
        10,
        [&] {
            fire();
            self->stop();
        },
        false, false, time);
    self = &t;
    t.start();
    ASSERT_TRUE(step_to(10ms, 1));
    expect_finished(t, 1);
}

TEST_F(GenericTimer, IntervalBeyondTheClockRangeNeverComesDue) {
    generic_timer t(
        INT64_MAX, [&] { fire(); }, false, false, time);
    t.start();
    // A hundred years pass without a firing. If the deadline were computed with a wrapped-around
    // sum it could lie in the past and come due at once.
    ASSERT_TRUE(step_to(24h * 365 * 100, 0));
    EXPECT_TRUE(time.wait_for_waiters(1)) << "the timer no longer waits";
    t.stop();
    EXPECT_EQ(count(), 0u);
}

TEST_F(GenericTimer, SingleShotPropertyCannotChangeWhileRunning) {
    // Two promises hold the callback open: it reports that it has been entered, then blocks until
    // the test lets it go, so set_single_shot() is sure to meet a running timer.
    ombi::testing::shared_promise<void> entered;
    ombi::testing::shared_promise<void> leave;
    auto left = leave.get_future().share();
    generic_timer t(
        1,
        [&, left] {
            entered.set_value();
            left.wait();
        },
        false, true, time);
    t.start();
    ASSERT_TRUE(time.wait_for_waiters(1));
    time.advance(1ms);
    entered.get_future().wait();
    try {
        t.set_single_shot(false);
        ADD_FAILURE() << "changed while running";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "You cannot set the single shot property of a running timer!");
    }
    // The callback is released before stop(), which would otherwise be called while the callback
    // is still blocked.
    leave.set_value();
    t.stop();
    EXPECT_NO_THROW(t.set_single_shot(false));
}

TEST_F(GenericTimer, SwitchingBetweenRepeatingAndSingleShot) {
    struct row {
        bool constructed_single;
        bool set_single;
        std::size_t expected; // firings before the check
    };
    // One timer is built repeating and switched to single shot, the other the reverse. The later
    // setting must win: one firing for the first, and for the second three and then a fourth.
    for (const row& r : {row{false, true, 1}, row{true, false, 3}}) {
        SCOPED_TRACE(r.constructed_single);
        {
            std::lock_guard<std::mutex> l(m);
            // Both rows share the fixture's list, so the count has to start again at zero.
            at.clear();
        }
        generic_timer t(
            15, [&] { fire(); }, false, r.constructed_single, time);
        t.set_single_shot(r.set_single);
        t.start();
        for (std::size_t n = 1; n <= r.expected; ++n)
            ASSERT_TRUE(step_to(15ms, n));
        if (r.set_single) {
            expect_finished(t, 1);
        } else {
            EXPECT_TRUE(t.is_running());
            ASSERT_TRUE(step_to(15ms, 4)) << "still repeating";
        }
        t.stop();
    }
}
