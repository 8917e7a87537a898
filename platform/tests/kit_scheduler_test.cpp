#include "ombi/platform/kit/scheduler.h"

#include <gtest/gtest.h>

#include <functional>

#include "ombi/platform/clock.h"
#include "ombi/platform/kit/job_queue.h"
#include "ombi/testing/eventually.h"

using namespace std::chrono_literals;
using ombi::platform::clock;
using ombi::platform::manual_clock;
using ombi::platform::kit::job_queue;
using ombi::platform::kit::kit_exception;
using ombi::platform::kit::run_loop;
using ombi::platform::kit::run_loop_scheduler;
using ombi::testing::eventually;

namespace {

class callback_job : public run_loop::job {
public:
    explicit callback_job(std::function<void()> body) : body_(std::move(body)) {}
    void execute(const std::atomic<bool>&) override { body_(); }

private:
    std::function<void()> body_;
};

job_queue::options one_worker() {
    job_queue::options o;
    o.name = "scheduled";
    o.worker_count = 1;
    return o;
}

// A scheduler on a manual clock handing jobs to a one-worker queue; each job records its tag
// and the clock's time when it ran.
class KitScheduler : public ::testing::Test {
protected:
    std::shared_ptr<callback_job> job(int tag) {
        return std::make_shared<callback_job>([this, tag] {
            std::lock_guard<std::mutex> l(m);
            order.push_back(tag);
            ran_at.push_back(time.now() - t0);
        });
    }
    std::vector<int> ran() {
        std::lock_guard<std::mutex> l(m);
        return order;
    }
    bool ran_count(std::size_t n) {
        return eventually([&] { return ran().size() == n; }) && q.wait_idle(10s);
    }

    manual_clock time;
    const clock::time_point t0 = time.now();
    job_queue q{one_worker()};
    run_loop_scheduler s{"RunLoopScheduler", time};
    std::mutex m;
    std::vector<int> order;
    std::vector<clock::duration> ran_at;
};

} // namespace

TEST_F(KitScheduler, JobsReachTheQueueInDueOrderExactlyAtTheirTime) {
    const std::vector<std::chrono::milliseconds> intervals = {60ms, 20ms, 40ms, 0ms, 40ms};
    for (std::size_t i = 0; i < intervals.size(); ++i)
        ASSERT_TRUE(s.schedule(q, job(static_cast<int>(i)), intervals[i]));
    // Step time 10 ms at a time; at each step exactly the jobs due by then have run.
    for (auto now = 0ms; now <= 70ms; now += 10ms) {
        SCOPED_TRACE(now.count());
        if (now > 0ms)
            time.advance(10ms);
        std::size_t due = 0;
        for (auto interval : intervals)
            due += interval <= now ? 1 : 0;
        ASSERT_TRUE(ran_count(due));
    }
    std::lock_guard<std::mutex> l(m);
    // Equal intervals keep their scheduling order (2 before 4).
    EXPECT_EQ(order, (std::vector<int>{3, 1, 2, 4, 0}));
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(ran_at[i], intervals[static_cast<std::size_t>(order[i])]) << order[i];
}

TEST_F(KitScheduler, AnEarlierJobScheduledDuringTheWaitIsNotHeldBack) {
    ASSERT_TRUE(s.schedule(q, job(1), 10s));
    ASSERT_TRUE(time.wait_for_waiters(1)); // the timer thread waits for the 10 s job
    ASSERT_TRUE(s.schedule(q, job(2), 1s));
    ASSERT_TRUE(s.schedule(q, job(3), 20s)); // behind the first: changes nothing
    time.advance(1s);
    ASSERT_TRUE(ran_count(1));
    time.advance(9s);
    ASSERT_TRUE(ran_count(2));
    time.advance(10s);
    ASSERT_TRUE(ran_count(3));
    EXPECT_EQ(ran(), (std::vector<int>{2, 1, 3}));
}

TEST_F(KitScheduler, InvalidRequestsScheduleNothing) {
    try {
        s.schedule(q, job(1), -1ns);
        FAIL() << "negative interval accepted";
    } catch (const kit_exception& e) {
        EXPECT_EQ(e.code(), 87u);
    }
    EXPECT_THROW(s.schedule(q, nullptr, 1ms), kit_exception);
    EXPECT_EQ(s.scheduled_count(), 0u);
}

TEST_F(KitScheduler, StopAndCancelDropJobsNotYetDue) {
    auto cancelled = job(1);
    s.schedule(q, cancelled, 30ms);
    s.schedule(q, job(2), 30ms);
    EXPECT_TRUE(s.cancel(cancelled->id()));
    EXPECT_FALSE(s.cancel(cancelled->id()));
    EXPECT_EQ(s.scheduled_count(), 1u);
    s.stop(); // joins the timer thread: nothing is handed over after this
    EXPECT_EQ(s.scheduled_count(), 0u);
    EXPECT_FALSE(s.schedule(q, job(3), 0ms)) << "a stopped scheduler takes nothing";
    time.advance(1h);
    ASSERT_TRUE(q.wait_idle(10s));
    EXPECT_TRUE(ran().empty());
    EXPECT_TRUE(cancelled->is_cancelled());
}

TEST_F(KitScheduler, IntervalsBeyondTheClockRangeNeverComeDue) {
    const std::vector<std::chrono::nanoseconds> intervals = {
        std::chrono::nanoseconds::max(), std::chrono::nanoseconds::max() - 1000ns,
        std::chrono::nanoseconds(std::chrono::nanoseconds::max().count() / 1000 * 1000)};
    for (std::size_t i = 0; i < intervals.size(); ++i)
        ASSERT_TRUE(s.schedule(q, job(static_cast<int>(i)), intervals[i]));
    // A job an hour away shows when the timer thread has looked at the heap after the step.
    ASSERT_TRUE(s.schedule(q, job(99), 1h));
    time.advance(24h * 365 * 100);
    ASSERT_TRUE(ran_count(1));
    EXPECT_EQ(ran(), std::vector<int>{99}) << "a far-off job ran";
    EXPECT_EQ(s.scheduled_count(), intervals.size());
}
