#include "ombi/util/generic_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
using ombi::util::generic_timer;
using ombi::util::single_shot_timer;

namespace {

// Records when the callback ran, relative to construction.
struct firings {
    clock_type::time_point t0 = clock_type::now();
    std::mutex m;
    std::vector<clock_type::duration> at;
    void fire() {
        std::lock_guard<std::mutex> l(m);
        at.push_back(clock_type::now() - t0);
    }
    std::size_t count() {
        std::lock_guard<std::mutex> l(m);
        return at.size();
    }
    bool wait_count(std::size_t n, std::chrono::milliseconds limit = 5000ms) {
        auto deadline = clock_type::now() + limit;
        while (count() < n)
            if (clock_type::now() > deadline)
                return false;
            else
                std::this_thread::sleep_for(1ms);
        return true;
    }
};

bool wait_until(const std::function<bool()>& condition) {
    auto deadline = clock_type::now() + 5s;
    while (!condition())
        if (clock_type::now() > deadline)
            return false;
        else
            std::this_thread::sleep_for(1ms);
    return true;
}

} // namespace

TEST(GenericTimer, SingleShotFiresOnceAfterTheInterval) {
    firings f;
    single_shot_timer t(40, [&] { f.fire(); });
    EXPECT_FALSE(t.is_running());
    t.start();
    ASSERT_TRUE(f.wait_count(1));
    EXPECT_GE(f.at[0], 40ms);
    ASSERT_TRUE(wait_until([&] { return !t.is_running(); }));
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(f.count(), 1u);
}

TEST(GenericTimer, StartNowFromTheConstructor) {
    firings f;
    single_shot_timer t(
        10, [&] { f.fire(); }, true);
    EXPECT_TRUE(f.wait_count(1));
}

TEST(GenericTimer, SingleShotRestartedFromItsCallbackFiresOnceMore) {
    firings f;
    single_shot_timer* self = nullptr;
    single_shot_timer t(30, [&] {
        f.fire();
        if (f.count() == 1)
            self->start();
    });
    self = &t;
    t.start();
    ASSERT_TRUE(f.wait_count(2));
    EXPECT_GE(f.at[1] - f.at[0], 30ms) << "one interval after the first firing";
    ASSERT_TRUE(wait_until([&] { return !t.is_running(); }));
    std::this_thread::sleep_for(70ms);
    EXPECT_EQ(f.count(), 2u);
}

TEST(GenericTimer, RestartFromAnotherThreadLeavesOneFiringDue) {
    firings f;
    single_shot_timer t(60, [&] { f.fire(); });
    t.start();
    std::this_thread::sleep_for(20ms);
    const auto restarted = clock_type::now() - f.t0;
    t.start();
    ASSERT_TRUE(f.wait_count(1));
    EXPECT_GE(f.at[0] - restarted, 60ms) << "measured from the restart";
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(f.count(), 1u);
}

TEST(GenericTimer, RepeatingTimerKeepsAFixedDelayAfterEachCallback) {
    firings f;
    generic_timer t(20, [&] {
        f.fire();
        std::this_thread::sleep_for(30ms);
    });
    t.start();
    ASSERT_TRUE(f.wait_count(3));
    t.stop();
    EXPECT_FALSE(t.is_running());
    const auto stopped_at = f.count();
    for (std::size_t i = 1; i < 3; ++i)
        EXPECT_GE(f.at[i] - f.at[i - 1], 50ms) << "interval plus the callback's run time";
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(f.count(), stopped_at);
}

TEST(GenericTimer, StopWhileWaitingReturnsPromptlyWithoutFiring) {
    firings f;
    generic_timer t(2000, [&] { f.fire(); });
    t.start();
    std::this_thread::sleep_for(10ms);
    const auto before = clock_type::now();
    t.stop();
    EXPECT_LT(clock_type::now() - before, 500ms);
    EXPECT_FALSE(t.is_running());
    EXPECT_EQ(f.count(), 0u);
}

TEST(GenericTimer, DestroyingAnArmedTimerPreventsTheFiring) {
    firings f;
    {
        single_shot_timer t(30, [&] { f.fire(); });
        t.start();
    }
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(f.count(), 0u);
}

TEST(GenericTimer, StopFromInsideTheCallbackEndsARepeatingTimer) {
    firings f;
    generic_timer* self = nullptr;
    generic_timer t(10, [&] {
        f.fire();
        self->stop();
    });
    self = &t;
    t.start();
    ASSERT_TRUE(f.wait_count(1));
    ASSERT_TRUE(wait_until([&] { return !t.is_running(); }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(f.count(), 1u);
}

TEST(GenericTimer, SingleShotPropertyCannotChangeWhileRunning) {
    std::promise<void> entered;
    std::promise<void> leave;
    auto left = leave.get_future().share();
    generic_timer t(
        1,
        [&, left] {
            entered.set_value();
            left.wait();
        },
        false, true);
    t.start();
    entered.get_future().wait();
    try {
        t.set_single_shot(false);
        ADD_FAILURE() << "changed while running";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "You cannot set the single shot property of a running timer!");
    }
    leave.set_value();
    t.stop();
    EXPECT_NO_THROW(t.set_single_shot(false));
}

TEST(GenericTimer, SwitchingBetweenRepeatingAndSingleShot) {
    struct row {
        bool constructed_single;
        bool set_single;
        std::size_t expected; // firings within the observation window
    };
    for (const row& r : {row{false, true, 1}, row{true, false, 3}}) {
        SCOPED_TRACE(r.constructed_single);
        firings f;
        generic_timer t(
            15, [&] { f.fire(); }, false, r.constructed_single);
        t.set_single_shot(r.set_single);
        t.start();
        ASSERT_TRUE(f.wait_count(r.expected));
        std::this_thread::sleep_for(r.set_single ? 60ms : 0ms);
        t.stop();
        if (r.set_single)
            EXPECT_EQ(f.count(), 1u);
        else
            EXPECT_GE(f.count(), 3u);
    }
}
