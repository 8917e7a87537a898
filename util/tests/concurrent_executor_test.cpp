#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "concurrent/executor_async.h"
#include "concurrent/executor_pool.h"
#include "concurrent/job_queue_impl.h"
#include "ombi/concurrent/job_queue.h"
#include "ombi/platform/kit/run_loop.h"
#include "ombi/testing/eventually.h"
#include "ombi/testing/process_counts.h"
#include "ombi/testing/shared_promise.h"

using namespace std::chrono_literals;
using ombi::concurrent::Job;
using ombi::concurrent::JobQueue;
using ombi::concurrent::impl::ExecutorPool;
using ombi::concurrent::impl::JobQueueImpl;
using ombi::testing::eventually;
using State = JobQueue::StartupState;
using Backend = JobQueue::ExecutorBackend;

namespace {

class FnJob : public Job {
public:
    FnJob(std::function<void(bool)> body, const char* name = nullptr)
        : Job(name), body_(std::move(body)) {}
    void run(bool cancelled) override { body_(cancelled); }

private:
    std::function<void(bool)> body_;
};

std::unique_ptr<Job> job(std::function<void(bool)> body, const char* name = nullptr) {
    return std::make_unique<FnJob>(std::move(body), name);
}

// Counts jobs running at once and the highest count seen.
struct concurrency_meter {
    std::atomic<int> now{0};
    std::atomic<int> peak{0};
    void enter() {
        int n = ++now;
        int p = peak.load();
        while (n > p && !peak.compare_exchange_weak(p, n)) {
        }
    }
    void leave() { --now; }
};

// The thread names seen by `count` jobs that all run at the same time.
std::set<std::string> names_of_parallel_jobs(JobQueueImpl& q, int count) {
    std::mutex m;
    std::set<std::string> names;
    std::atomic<int> arrived{0};
    std::atomic<int> done{0};
    for (int i = 0; i < count; ++i)
        q.enqueue(job([&](bool) {
            {
                std::lock_guard<std::mutex> l(m);
                names.insert(ombi::platform::kit::current_thread_name());
            }
            ++arrived;
            eventually([&] { return arrived.load() >= count; });
            ++done;
        }));
    eventually([&] { return done.load() == count; });
    return names;
}

} // namespace

TEST(ConcurrentExecutorPool, ThreadNamesDependOnWhenTheQueueWasNamed) {
    {
        JobQueueImpl named_late(nullptr, State::Started, Backend::Default);
        named_late.set_name("late");
        EXPECT_EQ(names_of_parallel_jobs(named_late, 10), (std::set<std::string>{""}))
            << "threads started in the constructor stay unnamed";
    }
    JobQueueImpl named_early(nullptr, State::Inactive, Backend::Pool);
    named_early.set_name("corvel");
    named_early.activate();
    named_early.start();
    std::set<std::string> expected;
    for (int i = 0; i < 10; ++i)
        expected.insert("corvel-" + std::to_string(i));
    EXPECT_EQ(names_of_parallel_jobs(named_early, 10), expected);
}

TEST(ConcurrentExecutorPool, LoweringTheParallelismEndsSurplusThreads) {
    JobQueueImpl q(nullptr, State::Started, Backend::Pool);
    auto& pool = dynamic_cast<ExecutorPool&>(q.executor());
    EXPECT_EQ(pool.thread_count(), 10u);
    pool.set_max_parallel(2);
    ASSERT_TRUE(eventually([&] { return pool.thread_count() == 2; }));
    concurrency_meter meter;
    std::atomic<int> done{0};
    for (int i = 0; i < 6; ++i)
        q.enqueue(job([&](bool) {
            meter.enter();
            // Held until two run at once, so the peak does not depend on how the threads
            // happen to be scheduled; a third thread would show up meanwhile.
            eventually([&] { return meter.peak.load() >= 2; });
            meter.leave();
            ++done;
        }));
    ASSERT_TRUE(eventually([&] { return done.load() == 6; }));
    EXPECT_EQ(meter.peak.load(), 2);
    pool.set_max_parallel(4);
    EXPECT_TRUE(eventually([&] { return pool.thread_count() == 4; })) << "and grows again";
}

// One activation and one deactivation, with no activation after it, give back every thread
// and stack the activation took: deactivate() joins its workers itself, so that nothing waits
// for the next activation (which may never come) to let go of them.
TEST(ConcurrentExecutorPool, DeactivateGivesBackTheThreadsAndStacksOfItsWorkers) {
    // More workers than the thread library keeps stacks of for later threads (40 MiB of them):
    // a worker left unjoined keeps its stack mapped where a joined one's is given back.
    constexpr std::size_t workers = 40;
    {
        // The stacks it keeps and the allocator's arenas, made as threads first meet, are
        // there before the counts are taken.
        std::atomic<std::size_t> started{0};
        std::vector<std::thread> warm;
        for (std::size_t i = 0; i < workers; ++i)
            warm.emplace_back([&] {
                auto block = std::make_unique<char[]>(64);
                block[0] = 1;
                ++started;
                eventually([&] { return started.load() == workers; });
            });
        for (auto& t : warm)
            t.join();
    }
    JobQueueImpl q(nullptr, State::Inactive, Backend::Pool);
    auto& pool = dynamic_cast<ExecutorPool&>(q.executor());
    pool.set_max_parallel(workers);
    const long threads_before = ombi::testing::process_thread_count();
    const long mappings_before = ombi::testing::process_mapping_count();
    q.activate();
    ASSERT_EQ(pool.thread_count(), workers);
    EXPECT_GE(ombi::testing::process_thread_count(), threads_before + long{workers});
    q.deactivate();
    EXPECT_EQ(pool.thread_count(), 0u);
    EXPECT_TRUE(eventually([&] { return ombi::testing::process_thread_count() <= threads_before; }))
        << ombi::testing::process_thread_count() << " threads, " << threads_before << " before";
    // An unjoined worker keeps two mappings (its stack and guard page): well over the margin
    // left for what the allocator still maps.
    EXPECT_LE(ombi::testing::process_mapping_count(), mappings_before + 8)
        << mappings_before << " mappings before";
}

TEST(ConcurrentExecutorPool, WaitUntilDoneOnAStoppedPoolRunsTheWaitingJobsCancelled) {
    // The counters outlive the queue: its shut-down runs the job still waiting at the end.
    std::atomic<int> cancelled_runs{0};
    std::atomic<int> real_runs{0};
    auto counting = [&](bool cancelled) { ++(cancelled ? cancelled_runs : real_runs); };
    JobQueueImpl q(nullptr, State::Activated, Backend::Pool); // activated, not started
    for (int i = 0; i < 4; ++i)
        q.enqueue(job(counting));
    q.executor().wait_until_done(true);
    EXPECT_EQ(cancelled_runs.load(), 4);
    EXPECT_EQ(real_runs.load(), 0);
    q.enqueue(job(counting));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(real_runs.load() + cancelled_runs.load(), 4) << "the pool stays stopped";
    EXPECT_EQ(q.executor().waiting_count(), 1u);
}

TEST(ConcurrentExecutorAsync, NeverRunsMoreThanItsParallelCount) {
    struct row {
        std::uint64_t parallel;
        int jobs;
    };
    for (const row& r : {row{3, 12}, row{10, 10}}) {
        SCOPED_TRACE(r.parallel);
        JobQueueImpl q(nullptr, State::Activated, Backend::Async);
        q.executor().set_max_parallel(r.parallel);
        concurrency_meter meter;
        std::atomic<int> done{0};
        const int full = static_cast<int>(r.parallel);
        for (int i = 0; i < r.jobs; ++i)
            q.enqueue(job([&](bool) {
                meter.enter();
                // Held until the allowed number run at once; one task too many would show up
                // meanwhile.
                eventually([&] { return meter.peak.load() >= full; });
                meter.leave();
                ++done;
            }));
        q.start();
        ASSERT_TRUE(eventually([&] { return done.load() == r.jobs; }));
        EXPECT_EQ(meter.peak.load(), full) << "tasks run side by side, up to the limit";
        q.deactivate();
    }
}

TEST(ConcurrentExecutorAsync, ParallelCountOneRunsJobsInEnqueueOrder) {
    JobQueueImpl q(nullptr, State::Activated, Backend::Async);
    q.executor().set_max_parallel(1);
    std::mutex m;
    std::vector<int> order;
    concurrency_meter meter;
    for (int i = 0; i < 8; ++i)
        q.enqueue(job([&, i](bool) {
            meter.enter();
            {
                std::lock_guard<std::mutex> l(m);
                order.push_back(i);
            }
            meter.leave();
        }));
    q.start();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> l(m);
        return order.size() == 8;
    }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(meter.peak.load(), 1);
}

TEST(ConcurrentExecutorAsync, StopWaitsForLaunchedTasksAndKeepsTheRestWaiting) {
    JobQueueImpl q(nullptr, State::Activated, Backend::Async);
    q.executor().set_max_parallel(2);
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    // The launched tasks stay inside until the gate opens, so exactly two have started when
    // the stop begins.
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    for (int i = 0; i < 5; ++i)
        q.enqueue(job([&, open](bool) {
            ++started;
            open.wait();
            ++finished;
        }));
    q.start();
    const bool two_inside = eventually([&] { return started.load() == 2; });
    auto stopping = std::async(std::launch::async, [&] { q.stop(); });
    EXPECT_EQ(stopping.wait_for(30ms), std::future_status::timeout)
        << "the stop waits for the launched tasks";
    gate.set_value();
    stopping.get();
    ASSERT_TRUE(two_inside);
    EXPECT_EQ(finished.load(), started.load()) << "every launched task has finished";
    EXPECT_EQ(q.executor().running_count(), 0u);
    EXPECT_EQ(q.executor().waiting_count(), static_cast<std::uint64_t>(5 - started.load()));
    q.deactivate();
}

TEST(ConcurrentExecutorAsync, TaskThreadNamesCarryTheJob) {
    JobQueueImpl q(nullptr, State::Inactive, Backend::Async);
    q.set_name("urgent");
    q.activate();
    q.start();
    ombi::testing::shared_promise<std::string> name;
    auto j =
        job([&](bool) { name.set_value(ombi::platform::kit::current_thread_name()); }, "upload");
    const std::uint64_t id = j->id();
    q.enqueue(std::move(j));
    EXPECT_EQ(name.get_future().get(), "urgent-" + std::to_string(id) + "-upload");
}
