// The device library's one-shot timer on a manual clock: when a run fires, what start() does
// in each half of a run, stop and destruction, and intervals beyond 32 bits of milliseconds.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "devio/core/timer.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/job_queue.h"
#include "ombi/platform/clock.h"
#include "ombi/testing/eventually.h"

namespace {

using namespace std::chrono_literals;
using devio::IITimer;
using devio::Timer;
using ombi::testing::eventually;

class recorder : public devio::Subscriber<IITimer::TimerEvent> {
public:
    void onTimerEvent(int id) override {
        std::lock_guard<std::mutex> lock(mutex);
        ids.push_back(id);
        if (throws)
            throw devio::DevioExceptionFailure("handler fails");
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return ids.size();
    }
    std::mutex mutex;
    std::vector<int> ids;
    bool throws = false;
};

class TimerTest : public ::testing::Test {
protected:
    std::shared_ptr<Timer> make(int id = 7) {
        auto t = Timer::create(id, clock);
        events.subscribe(devio::ITimer::event_producer(t), devio::immediate_executor());
        return t;
    }
    // The run's thread waits for its next deadline (and has read the time before it).
    void waiting() { ASSERT_TRUE(clock.wait_for_waiters(1)); }

    ombi::platform::manual_clock clock;
    recorder events;
};

TEST_F(TimerTest, FiresOnceWithItsIdAfterTheInterval) {
    auto t = make(3);
    ASSERT_TRUE(t->start_thread(10000));
    waiting();
    clock.advance(9999ms);
    waiting();
    EXPECT_EQ(events.count(), 0u);
    clock.advance(1ms);
    ASSERT_TRUE(eventually([&] { return events.count() == 1; }));
    EXPECT_EQ(events.ids, std::vector<int>{3});
    // The run has ended: no second event however long one waits.
    clock.advance(1h);
    t->stop();
    EXPECT_EQ(events.count(), 1u);
}

TEST_F(TimerTest, ShortAndOddIntervals) {
    struct row {
        std::int64_t interval;
        std::chrono::milliseconds fires_after; // 0: at once
    };
    const row rows[] = {{1, 0ms}, {0, 0ms}, {-5, 0ms}, {5001, 5000ms}, {2, 2ms}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.interval);
        recorder local;
        auto t = Timer::create(1, clock);
        local.subscribe(devio::ITimer::event_producer(t), devio::immediate_executor());
        t->start_thread(r.interval);
        if (r.fires_after > 0ms) {
            ASSERT_TRUE(clock.wait_for_waiters(1));
            clock.advance(r.fires_after - 1ms);
            ASSERT_TRUE(clock.wait_for_waiters(1));
            EXPECT_EQ(local.count(), 0u);
            clock.advance(1ms);
        }
        EXPECT_TRUE(eventually([&] { return local.count() == 1; }));
        t->stop();
    }
}

TEST_F(TimerTest, StartInTheFirstHalfKeepsTheRunningRun) {
    auto t = make();
    t->start_thread(10000);
    waiting();
    clock.advance(3s);
    EXPECT_TRUE(t->in_first_half());
    // A different interval is ignored as well: the run keeps its own.
    EXPECT_FALSE(t->start(60000));
    waiting();
    clock.advance(7s);
    ASSERT_TRUE(eventually([&] { return events.count() == 1; }));
}

TEST_F(TimerTest, StartInTheSecondHalfRestartsTheWholeInterval) {
    auto t = make();
    t->start_thread(10000);
    waiting();
    clock.advance(7s);
    ASSERT_TRUE(eventually([&] { return !t->in_first_half(); }));
    EXPECT_TRUE(t->start(10000));
    waiting();
    clock.advance(3s); // 10 s after the first start: the old run is gone
    waiting();
    EXPECT_EQ(events.count(), 0u);
    clock.advance(7s); // 10 s after the restart
    ASSERT_TRUE(eventually([&] { return events.count() == 1; }));
}

TEST_F(TimerTest, StartAfterTheEventRunsAgain) {
    auto t = make();
    t->start(100);
    waiting();
    clock.advance(100ms);
    ASSERT_TRUE(eventually([&] { return events.count() == 1; }));
    EXPECT_TRUE(t->start(100));
    waiting();
    clock.advance(100ms);
    ASSERT_TRUE(eventually([&] { return events.count() == 2; }));
}

TEST_F(TimerTest, StopAndStartThreadCancelThePendingRun) {
    auto t = make();
    EXPECT_TRUE(t->stop()); // idle
    t->start_thread(1000);
    waiting();
    EXPECT_TRUE(t->stop());
    EXPECT_TRUE(t->stop());
    clock.advance(1h);
    EXPECT_EQ(clock.waiters(), 0u);
    EXPECT_EQ(events.count(), 0u);

    t->start_thread(1000);
    waiting();
    t->start_thread(1000); // joins the first run; only the second fires
    waiting();
    clock.advance(1000ms);
    ASSERT_TRUE(eventually([&] { return events.count() == 1; }));
}

TEST_F(TimerTest, DestroyingAPendingTimerProducesNothing) {
    auto t = make();
    t->start_thread(1000);
    waiting();
    t.reset();
    EXPECT_EQ(clock.waiters(), 0u);
    EXPECT_EQ(events.count(), 0u);
}

// An interval longer than a signed 32-bit count of milliseconds (about 24.8 days) must not
// wrap into the past and fire at once.
TEST_F(TimerTest, IntervalsBeyond32BitsWaitTheirWholeLength) {
    auto t = make();
    const std::int64_t thirty_days = 30LL * 24 * 3600 * 1000;
    t->start_thread(thirty_days);
    waiting();
    EXPECT_EQ(events.count(), 0u);
    clock.advance(std::chrono::milliseconds(thirty_days - 1));
    waiting();
    EXPECT_EQ(events.count(), 0u);
    clock.advance(1ms);
    ASSERT_TRUE(eventually([&] { return events.count() == 1; }));
}

// A device starts one of its timers from its write thread and stops it from its job queue.
TEST_F(TimerTest, OperationsFromTwoThreadsAtOnceAreSafe) {
    auto t = make();
    std::atomic<bool> go{false};
    auto hammer = [&](bool starter) {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < 300; ++i) {
            if (starter)
                t->start_thread(60000);
            else
                t->stop();
        }
    };
    std::thread a(hammer, true);
    std::thread b(hammer, false);
    go = true;
    a.join();
    b.join();
    EXPECT_TRUE(t->stop());
    EXPECT_EQ(events.count(), 0u);
}

TEST_F(TimerTest, EachSubscriberGetsItsOwnJobAndAThrowingOneHarmsNoOther) {
    devio::job_queue queue("timer test", devio::job_queue::nonblocking, 1);
    recorder thrower;
    thrower.throws = true;
    auto t = make();
    thrower.subscribe(devio::ITimer::event_producer(t), queue);
    thrower.subscribe(devio::ITimer::event_producer(t), queue); // recorded once
    t->start(10);
    waiting();
    clock.advance(10ms);
    ASSERT_TRUE(eventually([&] { return events.count() == 1 && thrower.count() == 1; }));
    // A subscriber that arrives after an event gets only the later ones.
    recorder late;
    late.subscribe(devio::ITimer::event_producer(t), devio::immediate_executor());
    t->start(10);
    waiting();
    clock.advance(10ms);
    // The timer's thread hands the event to each subscriber in turn, so the late one may still
    // be due when the others have theirs.
    ASSERT_TRUE(eventually(
        [&] { return events.count() == 2 && thrower.count() == 2 && late.count() >= 1; }));
    EXPECT_EQ(late.count(), 1u);
    t->stop();
    queue.stop();
}

} // namespace
