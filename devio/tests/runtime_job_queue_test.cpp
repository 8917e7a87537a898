/*
 * Drives the job queue through its public calls and, by way of the implementation object behind
 * it, reads thread, idle and queued counts. Tests that need a fixed picture park workers at a
 * gate, wait until a known number has arrived, check the counts, and then open the gate.
 * Completion is seen either by getting futures or by polling a counter where the futures were
 * ignored. The stop tests open the gate from elsewhere, because stopping or destroying a queue
 * waits for a job that is still held there.
 */
#include "ombi/testing/eventually.h"
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devio/runtime/executor_error.h"
#include "devio/runtime/future.h"
#include "devio/runtime/job_queue.h"
#include "ombi/platform/clock.h"
#include "runtime/job_queue_impl.h"
#include "runtime_test_log.h"
#include "support/executor_outcome.h"

namespace devio {
namespace {

using devio::testing::error_code_of;
using testing::log_capture;
using testing::ptr_text;

// The cast is unchecked, so the executor must really hold a job_queue_impl. The returned pointer
// shares ownership, so counts and flags stay readable after the job_queue wrapper is gone.
std::shared_ptr<job_queue_impl> impl_of(const executor& q) {
    return std::static_pointer_cast<job_queue_impl>(q.get_impl());
}

// A counting_gate that jobs wait at until the test opens it.
class counting_gate {
public:
    // Registers the caller before blocking, so wait_for_waiters can count it. Jobs and the test
    // share one condition variable, hence notify_all; the predicates sort out who may go on.
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        --waiting_;
    }
    // The gate stays open for good. Jobs that start later pass straight through, such as the last
    // 20 of 120 on a pool of 100.
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Has no timeout: asking for more waiters than the queue has workers to send would hang the
    // test.
    void wait_for_waiters(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int waiting_ = 0;
};

using ombi::testing::eventually;

// Covers order and overlap with a single submitter, so the expected sequence is exactly 0 to 49.
TEST(JobQueue, SerialQueueRunsJobsOneAtATimeInSubmissionOrder) {
    job_queue q("serial", job_queue::blocking, 1);
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<int> overlap{0};
    std::vector<future<void>> results;
    for (int i = 0; i < 50; ++i) {
        results.push_back(q.async(
            [&, i] {
                // The increment yields the new count: 1 for a job that is alone, 2 or more if
                // another has entered and not yet left.
                if (++inside > 1)
                    ++overlap;
                {
                    std::lock_guard<std::mutex> lock(m);
                    order.push_back(i);
                }
                --inside;
            },
            "ordered"));
    }
    // Getting each future is what makes the later unlocked read of order valid, since no job can
    // still be appending.
    for (auto& r : results)
        r.get();
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i)
        expected[i] = i;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(overlap, 0);
    EXPECT_EQ(impl_of(q)->thread_count(), 1u);
}

TEST(JobQueue, SerialQueueNeverOverlapsJobsFromSeveralSubmitters) {
    job_queue q("serial many", job_queue::blocking, 1);
    std::atomic<int> inside{0};
    std::atomic<int> overlap{0};
    std::atomic<int> done{0};
    std::vector<std::thread> submitters;
    for (int t = 0; t < 4; ++t)
        submitters.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                q.async(
                     [&] {
                         if (++inside > 1)
                             ++overlap;
                         // Giving up the processor while counted as inside widens the window in
                         // which a second worker would be noticed.
                         std::this_thread::yield();
                         --inside;
                         // Raised last, so once it reaches 4 * 50 = 200 no job can still add to
                         // overlap.
                         ++done;
                     },
                     "shared")
                    .ignore();
        });
    for (auto& s : submitters)
        s.join();
    ASSERT_TRUE(eventually([&] { return done == 200; }));
    EXPECT_EQ(overlap, 0);
}

// Blocked jobs never leave a worker idle, so each submission has to start a thread until the
// maximum is reached. With 120 jobs and a maximum of 100, 100 wait at the gate and 20 stay queued;
// with 10 jobs and a maximum of 1, the split is 1 and 9.
TEST(JobQueue, PoolGrowsPerWaitingJobUpToItsMaximumAndNeverShrinks) {
    struct row {
        const char* name;
        int max_threads;
        int jobs;
        std::size_t expected_threads;
    };
    const row rows[] = {
        {"five jobs start five workers", 100, 5, 5},
        {"the pool stops at 100 threads", 100, 120, 100},
        {"a serial queue keeps one thread", 1, 10, 1},
    };
    for (const row& r : rows) {
        job_queue q("growing pool", job_queue::blocking, r.max_threads);
        counting_gate g;
        std::atomic<int> done{0};
        for (int i = 0; i < r.jobs; ++i)
            q.async(
                 [&] {
                     g.wait();
                     ++done;
                 },
                 "blocked")
                .ignore();
        const int running = std::min<int>(r.jobs, static_cast<int>(r.expected_threads));
        // The counts are stable only once each worker holds a job at the gate. Read earlier, a job
        // might still be in the queue.
        g.wait_for_waiters(running);
        EXPECT_EQ(impl_of(q)->thread_count(), r.expected_threads) << r.name;
        EXPECT_EQ(impl_of(q)->queued_jobs(), static_cast<std::size_t>(r.jobs - running)) << r.name;
        g.open();
        ASSERT_TRUE(eventually([&] { return done == r.jobs; })) << r.name;
        // A job raises done before its worker goes back to waiting, so idleness needs a poll of
        // its own. Idle workers equal to running means the whole pool survived.
        ASSERT_TRUE(eventually([&] { return impl_of(q)->idle_workers() == running; })) << r.name;
        EXPECT_EQ(impl_of(q)->thread_count(), r.expected_threads)
            << r.name << ": workers were retired";
    }
}

TEST(JobQueue, AJobSubmittedWhileAWorkerIsIdleStartsNoThread) {
    job_queue q("idle pool", job_queue::blocking, 100);
    counting_gate g;
    for (int i = 0; i < 5; ++i)
        q.async([&] { g.wait(); }, "blocked").ignore();
    g.wait_for_waiters(5);
    g.open();
    // The sixth job must not be submitted before this holds: with no idle worker, the pool would
    // be right to start another thread.
    ASSERT_TRUE(eventually([&] { return impl_of(q)->idle_workers() == 5; }));
    q.async([] {}, "sixth").get();
    EXPECT_EQ(impl_of(q)->thread_count(), 5u);
}

// Linux limits a thread name to 15 characters plus the terminator. The 19 characters of "devio
// internal jobs" are cut to "devio internal ", trailing space included, while the implementation
// keeps the full name.
TEST(JobQueue, WorkersAreNamedAfterTheQueue) {
    struct row {
        std::string name;
        std::string thread_name;
    };
    const row rows[] = {{"short", "short"}, {"devio internal jobs", "devio internal "}};
    for (const row& r : rows) {
        job_queue q(r.name, job_queue::nonblocking, 1);
        auto name = q.async(
                         [] {
                             char buffer[16] = {};
                             pthread_getname_np(pthread_self(), buffer, sizeof buffer);
                             return std::string(buffer);
                         },
                         "name")
                        .get();
        EXPECT_EQ(name, r.thread_name);
        EXPECT_EQ(impl_of(q)->name(), r.name);
    }
}

// The second stop has nothing left to do and only logs that at level 4. The later job is refused
// inside async itself: its future is ready at once and no worker was ever started.
TEST(JobQueue, AStoppedQueueFailsJobsOnTheSubmittingThread) {
    log_capture log;
    job_queue q("stopped", job_queue::blocking, 1);
    q.stop();
    q.stop();
    const std::string impl = ptr_text(q.get_impl().get());
    EXPECT_EQ(log.count(4, "job queue (stopped) " + impl + " stop exit (already stopped)"), 1);
    auto f = q.async([] {}, "refused");
    EXPECT_TRUE(f.shared_state()->is_ready());
    EXPECT_EQ(error_code_of(f), 3);
    EXPECT_EQ(impl_of(q)->thread_count(), 0u);
}

TEST(JobQueue, StopFailsQueuedJobsAfterTheRunningOneFinished) {
    auto q = std::make_unique<job_queue>("stopping", job_queue::blocking, 1);
    // Shares the implementation, so it can still submit after the wrapper is destroyed, and must
    // then be refused.
    executor copy = *q;
    counting_gate g;
    std::atomic<bool> first_done{false};
    auto first = q->async(
        [&] {
            g.wait();
            first_done = true;
        },
        "running");
    auto second = q->async([] {}, "queued");
    g.wait_for_waiters(1);
    // Taken before the reset, because the opener thread needs to watch the stop while the wrapper
    // is being destroyed.
    auto impl = impl_of(*q);
    std::thread opener([&] {
        // Only once stop has taken the queued jobs out, so none of them can still run.
        eventually([&] { return impl->stopped(); });
        g.open();
    });
    // Blocks in the destructor until the running job ends, so the gate has to be opened by another
    // thread.
    q.reset();
    opener.join();
    // Rests on the destructor having waited for the job. Joining the opener shows only that the
    // gate was opened.
    EXPECT_TRUE(first_done);
    EXPECT_EQ(error_code_of(first), 0);
    EXPECT_EQ(error_code_of(second), 3);
    auto late = copy.async([] {}, "through a copy");
    EXPECT_EQ(error_code_of(late), 3);
}

// A worker that stops its own queue must not wait for its own thread to end. Both ways in are
// tried: calling stop, and destroying the wrapper from inside the job.
TEST(JobQueue, AJobThatStopsOrDestroysItsOwnQueueDoesNotDeadlock) {
    struct row {
        const char* name;
        bool destroy;
    };
    const row rows[] = {{"stops", false}, {"destroys", true}};
    for (const row& r : rows) {
        // The outer shared pointer is captured by the job, so the slot that holds the queue
        // outlives the queue destroyed through it.
        auto q = std::make_shared<std::unique_ptr<job_queue>>(
            std::make_unique<job_queue>("self", job_queue::blocking, 2));
        counting_gate g;
        auto stopper = (*q)->async(
            [q, &g, destroy = r.destroy] {
                g.wait();
                if (destroy)
                    q->reset();
                else
                    (*q)->stop();
            },
            "stopper");
        // Fetched while the wrapper certainly exists; in the destroying row the pointer is null
        // once the gate has opened.
        auto impl = impl_of(**q);
        // Busy until the stop, so the queued job is still waiting when it comes.
        auto parked = (*q)->async(
            [&g, impl] {
                g.wait();
                eventually([&] { return impl->stopped(); });
            },
            "other worker");
        // Both workers must be occupied before the next job is submitted, or it could run instead
        // of being failed by the stop.
        g.wait_for_waiters(2);
        auto queued = (*q)->async([] {}, "never runs");
        g.open();
        EXPECT_EQ(error_code_of(stopper), 0) << r.name;
        EXPECT_EQ(error_code_of(parked), 0) << r.name;
        EXPECT_EQ(error_code_of(queued), 3) << r.name;
        q->reset();
    }
}

// Swapping exchanges the implementations, so the temporary wrapper leaves with the old queue and
// its blocked worker, while the live one gets a fresh worker.
TEST(JobQueue, SwapMovesNewJobsToTheFreshQueueAndFailsTheOldOnesQueued) {
    job_queue live("device write jobs", job_queue::blocking, 1);
    counting_gate g;
    auto blocking = live.async([&] { g.wait(); }, "holds the old worker");
    auto stranded = live.async([] {}, "queued on the old queue");
    g.wait_for_waiters(1);
    auto old_impl = live.get_impl();
    // Declared outside the block so it can be joined after the wrapper's destructor, which needs
    // it to open the gate.
    std::thread opener;
    {
        job_queue fresh("device write jobs", job_queue::blocking, 1);
        live.swap(fresh);
        EXPECT_EQ(fresh.get_impl(), old_impl);
        EXPECT_NE(live.get_impl(), old_impl);
        auto on_new = live.async([] { return 5; }, "after the swap");
        // Completes while the old worker is still held at the gate, so the job must have run on
        // the new queue.
        EXPECT_EQ(on_new.get(), 5);
        opener = std::thread([&] {
            eventually([&] { return impl_of(executor(old_impl))->stopped(); });
            g.open();
        });
        // Destroying the temporary wrapper stops the old queue.
    }
    opener.join();
    EXPECT_EQ(error_code_of(blocking), 0);
    EXPECT_EQ(error_code_of(stranded), 3);
}

TEST(JobQueue, AnEscapingExceptionIsLoggedAndTheWorkerGoesOn) {
    log_capture log;
    job_queue q("throwing", job_queue::blocking, 1);
    // run_job hands back no future that could carry the exception, so the log is the only place
    // where it shows up.
    q.run_job(job([] { throw std::runtime_error("escapes"); }, nullptr, "bad"));
    // With one worker this runs after the throwing job. Its result shows that the worker survived
    // and that the log line is already written.
    EXPECT_EQ(q.async([] { return 1; }, "next").get(), 1);
    EXPECT_EQ(log.count(0, "job queue (throwing) " + ptr_text(q.get_impl().get()) +
                               " exception in job (bad)"),
              1);
}

TEST(JobQueue, AJobWithEmptyWorkIsDroppedWithoutStarting) {
    log_capture log;
    job_queue q("empty", job_queue::blocking, 1);
    q.run_job(job(nullptr, job::make_invoker(), "empty work"));
    // Serves as a marker behind the empty job on the single worker: once it is done, the empty one
    // has been dealt with and the log can be read.
    q.async([] {}, "after").get();
    EXPECT_EQ(log.count_containing("starting job (empty work)"), 0);
    EXPECT_EQ(log.count_containing("starting job (after)"), 1);
}

// A nonblocking queue writes one info line per job and adds a warning from 1000 microseconds on:
// 999 gives 0 warnings and 1 info, 1000 gives 1 of each. Blocking queues write neither, and the
// unknown mode 7 behaves like them.
TEST(JobQueue, NonblockingQueuesReportJobDurations) {
    struct row {
        const char* name;
        int mode;
        std::chrono::microseconds busy;
        int warning_lines;
        int info_lines;
    };
    const row rows[] = {
        {"quick job on a nonblocking queue", job_queue::nonblocking, std::chrono::microseconds(0),
         0, 1},
        {"just under a millisecond", job_queue::nonblocking, std::chrono::microseconds(999), 0, 1},
        {"a millisecond", job_queue::nonblocking, std::chrono::microseconds(1000), 1, 1},
        {"slow job on a nonblocking queue", job_queue::nonblocking, std::chrono::microseconds(3000),
         1, 1},
        {"slow job on a blocking queue", job_queue::blocking, std::chrono::microseconds(3000), 0,
         0},
        {"any other mode blocks", 7, std::chrono::microseconds(3000), 0, 0},
    };
    for (const row& r : rows) {
        log_capture log;
        // The job "takes" its time on a clock that only it moves.
        ombi::platform::manual_clock clock;
        job_queue q("timed", r.mode, 1, clock);
        const auto busy = r.busy;
        q.async([&clock, busy] { clock.advance(busy); }, "measured").get();
        // The future shows only that the job finished. Stopping the queue first lets the worker
        // write its duration lines before they are counted.
        q.stop();
        int warnings = 0;
        int infos = 0;
        for (const auto& l : log.lines()) {
            if (l.text.find("(job_delay)") == std::string::npos)
                continue;
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test.
            EXPECT_EQ(l.text.rfind("nonblocking job queue (timed) ", 0), 0u) << l.text;
            EXPECT_NE(l.text.find("to finish job (measured)"), std::string::npos) << l.text;
            EXPECT_NE(l.text.find(" took " + std::to_string(r.busy.count()) + " microseconds "),
                      std::string::npos)
                << l.text;
            if (l.level == 1)
                ++warnings;
            if (l.level == 2)
                ++infos;
        }
        EXPECT_EQ(warnings, r.warning_lines) << r.name;
        EXPECT_EQ(infos, r.info_lines) << r.name;
    }
}

// Only reads settings. The pool is shared by the whole process, so stopping it here would make it
// refuse jobs from later users.
TEST(DefaultThreadPool, IsTheProcessWideBlockingPoolOf100) {
    job_queue& pool = default_thread_pool();
    EXPECT_EQ(&pool, &default_thread_pool());
    auto impl = impl_of(pool);
    EXPECT_EQ(impl->name(), "devio threadpool");
    EXPECT_EQ(impl->mode(), job_queue::blocking);
    EXPECT_EQ(impl->max_threads(), 100);
}

} // namespace
} // namespace devio
