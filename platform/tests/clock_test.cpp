/*
 * Checks the deadline arithmetic of the platform clocks and how waits on them end. Deadlines must
 * stop at the end of the clock's range, because a wrapped one would lie in the past and end a wait
 * at once. Most waiting tests put a second thread into a wait, make sure it has got there, and
 * only then move manual time or change the condition. A finished wait must no longer count as a
 * waiter, even when its condition threw.
 */
#include "ombi/platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;
using ombi::platform::clock;
using ombi::platform::manual_clock;

TEST(Clock, DeadlineAfterSaturatesInsteadOfWrapping) {
    manual_clock c;
    EXPECT_EQ(c.deadline_after(clock::duration::max()), clock::time_point::max());
    // A negative delay gives a deadline of now, not one in the past.
    EXPECT_EQ(c.deadline_after(-5s), c.now());
    EXPECT_EQ(c.deadline_after(3s), c.now() + 3s);
    EXPECT_EQ(ombi::platform::real_clock().deadline_after(clock::duration::max()),
              clock::time_point::max());
}

TEST(Clock, DelaysInOtherUnitsSaturateInsteadOfOverflowing) {
    manual_clock c;
    const auto never = clock::time_point::max();
    struct row {
        const char* what;
        clock::time_point got;
        clock::time_point expected;
    };
    // For a clock that counts nanoseconds in 64 bits, INT64_MAX / 1000 + 1 microseconds is the
    // first whole microsecond out of range: 9223372036854776000 against a maximum of
    // 9223372036854775807. The int row fits its own type, but its 2^30 hours are about 3.9e21
    // nanoseconds. In the last row both operands are in range and only their sum is not.
    const row rows[] = {
        {"milliseconds::max", c.deadline_after(std::chrono::milliseconds::max()), never},
        {"seconds::max", c.deadline_after(std::chrono::seconds::max()), never},
        {"hours::max", c.deadline_after(std::chrono::hours::max()), never},
        {"int hours", c.deadline_after(std::chrono::duration<int, std::ratio<3600>>(1 << 30)),
         never},
        {"just past the range", c.deadline_after(std::chrono::microseconds(INT64_MAX / 1000 + 1)),
         never},
        {"-milliseconds::max", c.deadline_after(-std::chrono::milliseconds::max()), c.now()},
        {"exact", c.deadline_after(1500ms), c.now() + 1500ms},
        {"later from a point", clock::later(c.now(), clock::saturated(2h)), c.now() + 2h},
        {"later held at the end", clock::later(never - 1s, 2s), never},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.got, r.expected);
    }
}

// "Wait without limit" spelt as the largest delay of a unit coarser than the clock's.
TEST(Clock, WaitForTheLargestDelayOfAnyUnitWaitsForTheCondition) {
    manual_clock manual;
    using any_clock = ombi::platform::clock;
    // The same steps run on both clocks, as each has its own way of waiting but must treat the
    // limit alike.
    for (any_clock* c : {static_cast<any_clock*>(&manual), &ombi::platform::real_clock()}) {
        SCOPED_TRACE(c == &manual ? "manual" : "real");
        std::mutex m;
        std::condition_variable cv, started_cv;
        bool started = false;
        bool flag = false;
        bool result = false;
        std::thread waiter([&] {
            std::unique_lock<std::mutex> lock(m);
            started = true;
            started_cv.notify_all();
            result = c->wait_for(lock, cv, std::chrono::milliseconds::max(), [&] { return flag; });
        });
        {
            // Holding the mutex after `started` means the waiter is inside its wait (or has
            // wrongly left it already).
            std::unique_lock<std::mutex> lock(m);
            started_cv.wait(lock, [&] { return started; });
            // Changed under the mutex, so the waiter cannot check the old value and then miss the
            // notification.
            flag = true;
        }
        cv.notify_all();
        waiter.join();
        EXPECT_TRUE(result) << "the wait ended before its condition";
    }
}

TEST(Clock, ManualWaitEndsOnlyWhenTimeReachesTheDeadline) {
    manual_clock c;
    std::mutex m;
    std::condition_variable cv;
    std::atomic<bool> done{false};
    // Starts as true so that the false expected at the end can only come from the wait.
    std::atomic<bool> result{true};
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lock(m);
        result = c.wait_for(lock, cv, 10s, [] { return false; });
        done = true;
    });
    // Advancing before the waiter has set its deadline would move that deadline: after 9s it would
    // lie at 19s, the further 1s would not reach it, and join() would hang.
    ASSERT_TRUE(c.wait_for_waiters(1));
    c.advance(9s);
    std::this_thread::sleep_for(20ms); // a wrongly woken waiter would finish meanwhile
    EXPECT_FALSE(done.load());
    // 9s + 1s is exactly the 10s deadline, so reaching it is enough to end the wait.
    c.advance(1s);
    waiter.join();
    EXPECT_FALSE(result.load());
    EXPECT_EQ(c.waiters(), 0u);
}

TEST(Clock, ManualWaitEndsAtOnceWhenTheConditionBecomesTrue) {
    manual_clock c;
    std::mutex m;
    std::condition_variable cv;
    bool flag = false;
    bool result = false;
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lock(m);
        result = c.wait_for(lock, cv, clock::duration::max(), [&] { return flag; });
    });
    // Time stands still in this test, so the wait can end only through the condition.
    ASSERT_TRUE(c.wait_for_waiters(1));
    {
        std::lock_guard<std::mutex> guard(m);
        flag = true;
    }
    cv.notify_all();
    waiter.join();
    EXPECT_TRUE(result);
}

TEST(Clock, AManualWaiterWhoseConditionThrowsNoLongerCounts) {
    manual_clock c;
    std::mutex m;
    int checks = 0;
    {
        std::condition_variable cv; // gone before time moves on
        std::unique_lock<std::mutex> lock(m);
        EXPECT_THROW(c.wait_for(lock, cv, 1h,
                                [&]() -> bool {
                                    // The first check lets the wait go on and the second throws.
                                    // Nothing here notifies or moves time, so both checks come
                                    // before the wait would block.
                                    if (++checks == 2)
                                        throw std::runtime_error("condition failed");
                                    return false;
                                }),
                     std::runtime_error);
    }
    EXPECT_EQ(checks, 2);
    EXPECT_EQ(c.waiters(), 0u);
    c.advance(2h); // must not touch the condition variable of the finished wait
}

TEST(Clock, ManualSleepAndSetNeverGoBack) {
    manual_clock c;
    const auto start = c.now();
    std::thread sleeper([&] { c.sleep_for(1h); });
    ASSERT_TRUE(c.wait_for_waiters(1));
    c.set(start - 1h); // ignored: time never moves back
    EXPECT_EQ(c.now(), start);
    c.set(start + 1h);
    sleeper.join();
    // Time is already past the start, so adding the largest duration would overflow; it stops at
    // the maximum instead.
    c.advance(clock::duration::max());
    EXPECT_EQ(c.now(), clock::time_point::max());
}

TEST(Clock, RealClockWaitsForTheConditionOrTheDeadline) {
    auto& c = ombi::platform::real_clock();
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    const auto start = c.now();
    EXPECT_FALSE(c.wait_for(lock, cv, 5ms, [] { return false; }));
    EXPECT_GE(c.now() - start, 5ms);
    // A condition that already holds must end the wait without using any of the hour.
    EXPECT_TRUE(c.wait_for(lock, cv, 1h, [] { return true; }));
}
