#include "ombi/platform/kit/scheduler.h"

#include <gtest/gtest.h>

#include <functional>

#include "ombi/platform/kit/job_queue.h"

using namespace std::chrono_literals;
using ombi::platform::kit::job_queue;
using ombi::platform::kit::kit_exception;
using ombi::platform::kit::run_loop;
using ombi::platform::kit::run_loop_scheduler;

namespace {

class fn_job : public run_loop::job {
public:
    explicit fn_job(std::function<void()> body) : body_(std::move(body)) {}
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

struct recorder {
    std::mutex m;
    std::vector<int> order;
    std::vector<std::chrono::steady_clock::duration> after;
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    std::shared_ptr<fn_job> job(int tag) {
        return std::make_shared<fn_job>([this, tag] {
            std::lock_guard<std::mutex> l(m);
            order.push_back(tag);
            after.push_back(std::chrono::steady_clock::now() - t0);
        });
    }
};

} // namespace

TEST(KitScheduler, JobsReachTheQueueInDueOrderNotBeforeTheirTime) {
    job_queue q(one_worker());
    run_loop_scheduler s;
    recorder r;
    const std::vector<std::chrono::milliseconds> intervals = {60ms, 20ms, 40ms, 0ms, 40ms};
    for (std::size_t i = 0; i < intervals.size(); ++i)
        ASSERT_TRUE(s.schedule(q, r.job(static_cast<int>(i)), intervals[i]));
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> l(r.m);
            if (r.order.size() == intervals.size())
                break;
        }
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(q.wait_idle(5s));
    std::lock_guard<std::mutex> l(r.m);
    // Equal intervals keep their scheduling order (2 before 4).
    EXPECT_EQ(r.order, (std::vector<int>{3, 1, 2, 4, 0}));
    for (std::size_t i = 0; i < r.order.size(); ++i)
        EXPECT_GE(r.after[i], intervals[static_cast<std::size_t>(r.order[i])]);
}

TEST(KitScheduler, InvalidRequestsScheduleNothing) {
    job_queue q(one_worker());
    run_loop_scheduler s;
    recorder r;
    try {
        s.schedule(q, r.job(1), -1ns);
        FAIL() << "negative interval accepted";
    } catch (const kit_exception& e) {
        EXPECT_EQ(e.code(), 87u);
    }
    EXPECT_THROW(s.schedule(q, nullptr, 1ms), kit_exception);
    EXPECT_EQ(s.scheduled_count(), 0u);
}

TEST(KitScheduler, StopAndCancelDropJobsNotYetDue) {
    job_queue q(one_worker());
    recorder r;
    auto cancelled = r.job(1);
    {
        run_loop_scheduler s;
        s.schedule(q, cancelled, 30ms);
        s.schedule(q, r.job(2), 30ms);
        EXPECT_TRUE(s.cancel(cancelled->id()));
        EXPECT_FALSE(s.cancel(cancelled->id()));
        EXPECT_EQ(s.scheduled_count(), 1u);
        s.stop();
        EXPECT_EQ(s.scheduled_count(), 0u);
        EXPECT_FALSE(s.schedule(q, r.job(3), 0ms)) << "a stopped scheduler takes nothing";
    }
    std::this_thread::sleep_for(80ms);
    ASSERT_TRUE(q.wait_idle(5s));
    std::lock_guard<std::mutex> l(r.m);
    EXPECT_TRUE(r.order.empty());
    EXPECT_TRUE(cancelled->is_cancelled());
}

TEST(KitScheduler, IntervalsBeyondTheClockRangeNeverComeDue) {
    job_queue q(one_worker());
    run_loop_scheduler s;
    recorder r;
    const std::vector<std::chrono::nanoseconds> intervals = {
        std::chrono::nanoseconds::max(), std::chrono::nanoseconds::max() - 1000ns,
        std::chrono::nanoseconds(std::chrono::nanoseconds::max().count() / 1000 * 1000)};
    for (std::size_t i = 0; i < intervals.size(); ++i)
        ASSERT_TRUE(s.schedule(q, r.job(static_cast<int>(i)), intervals[i]));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(q.wait_idle(5s));
    EXPECT_EQ(s.scheduled_count(), intervals.size());
    std::lock_guard<std::mutex> l(r.m);
    EXPECT_TRUE(r.order.empty()) << "a far-off job ran at once";
}
