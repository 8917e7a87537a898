#include "ombi/platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using ombi::platform::clock;
using ombi::platform::manual_clock;

TEST(Clock, DeadlineAfterSaturatesInsteadOfWrapping) {
    manual_clock c;
    EXPECT_EQ(c.deadline_after(clock::duration::max()), clock::time_point::max());
    EXPECT_EQ(c.deadline_after(-5s), c.now());
    EXPECT_EQ(c.deadline_after(3s), c.now() + 3s);
    EXPECT_EQ(ombi::platform::real_clock().deadline_after(clock::duration::max()),
              clock::time_point::max());
}

TEST(Clock, ManualWaitEndsOnlyWhenTimeReachesTheDeadline) {
    manual_clock c;
    std::mutex m;
    std::condition_variable cv;
    std::atomic<bool> done{false};
    std::atomic<bool> result{true};
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lock(m);
        result = c.wait_for(lock, cv, 10s, [] { return false; });
        done = true;
    });
    ASSERT_TRUE(c.wait_for_waiters(1));
    c.advance(9s);
    std::this_thread::sleep_for(20ms); // a wrongly woken waiter would finish meanwhile
    EXPECT_FALSE(done.load());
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
    ASSERT_TRUE(c.wait_for_waiters(1));
    {
        std::lock_guard<std::mutex> guard(m);
        flag = true;
    }
    cv.notify_all();
    waiter.join();
    EXPECT_TRUE(result);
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
    EXPECT_TRUE(c.wait_for(lock, cv, 1h, [] { return true; }));
}
