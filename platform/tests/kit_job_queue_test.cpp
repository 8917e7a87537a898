/*
 * Runs a job queue on real threads and checks when its workers start, in what order jobs are
 * taken, and what stopping, cancelling and limits do to jobs that still wait. Many tests pin a
 * worker inside a job that waits on a gate, examine the queue while that state holds, then open
 * the gate and let wait_idle() drain the rest. Jobs report back through atomics, promises or a
 * locked vector that they capture by reference, so these must stay alive until the jobs have run.
 * Thread progress is awaited with eventually() or a promise, since a worker may run at any moment
 * after the enqueue.
 */
#include "ombi/platform/kit/job_queue.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ombi/platform/clock.h"
#include "ombi/testing/eventually.h"
#include "ombi/testing/shared_promise.h"

using namespace std::chrono_literals;
using ombi::platform::manual_clock;
using ombi::platform::kit::job_queue;
using ombi::platform::kit::run_loop;
using ombi::testing::eventually;

namespace {

// Adapts a callable to the queue's job interface. The done flag is handed on by reference, so a
// long body can poll it and leave when the queue stops.
class fn_job : public run_loop::job {
public:
    explicit fn_job(std::function<void(const std::atomic<bool>&)> body) : body_(std::move(body)) {}
    void execute(const std::atomic<bool>& done) override { body_(done); }

private:
    std::function<void(const std::atomic<bool>&)> body_;
};

std::shared_ptr<fn_job> make_job(std::function<void(const std::atomic<bool>&)> body) {
    return std::make_shared<fn_job>(std::move(body));
}

// Takes bodies that ignore the done flag. std::function accepts only callables that fit its
// signature, so a lambda without parameters picks this overload; the wrapper does take the flag,
// so the inner call goes to the overload above and does not recurse.
std::shared_ptr<fn_job> make_job(std::function<void()> body) {
    return make_job([body = std::move(body)](const std::atomic<bool>&) { body(); });
}

// A max_pending of 0 means no limit, not a queue that refuses everything.
job_queue::options opts(const std::string& name, std::size_t workers, std::size_t max_pending = 0) {
    job_queue::options o;
    o.name = name;
    o.worker_count = workers;
    o.policy.max_pending_jobs = max_pending;
    return o;
}

// A gate that jobs wait on until the test opens it.
struct gate {
    ombi::testing::shared_promise<void> open_promise;
    // Initialised from open_promise, so it must stay declared after it. A shared future lets
    // several jobs wait on one gate, and a job that arrives after open() passes straight through.
    std::shared_future<void> opened = open_promise.get_future().share();
    void open() { open_promise.set_value(); }
    void wait() const { opened.wait(); }
};

} // namespace

// How many threads of this process carry a worker name of the queue `name`.
std::size_t kit_job_queue_workers_named(const std::string& name) {
    std::size_t n = 0;
    std::error_code ec;
    // Linux lists one directory per thread here. With the error_code overload a failure to open
    // the listing gives an empty range, and so a count of 0, instead of an exception.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        // A thread may end between the listing and this read; the read then fails and the thread
        // is not counted. The dash keeps a queue "ab" from matching "abc-0". The kernel keeps 15
        // bytes of a name, so `name` may have at most 14 for the dash to survive.
        if (std::getline(comm, line) && line.rfind(name + "-", 0) == 0)
            ++n;
    }
    return n;
}

// A pool is sized for its busiest moment: its workers start as jobs need them, not before.
TEST(KitJobQueue, WorkersStartAsTheJobsNeedThemUpToThePoolSize) {
    job_queue q(opts("kjqlazy", 4));
    EXPECT_TRUE(q.is_running());
    EXPECT_EQ(kit_job_queue_workers_named("kjqlazy"), 0u) << "no job, no worker";
    std::atomic<int> ran{0};
    // Waiting for idle after each job leaves the first worker free for the next one, so the pool
    // has no need to grow.
    for (int i = 0; i < 3; ++i) {
        q.enqueue_job(make_job([&] { ++ran; }));
        ASSERT_TRUE(q.wait_idle(5s));
    }
    EXPECT_EQ(ran.load(), 3);
    EXPECT_EQ(kit_job_queue_workers_named("kjqlazy"), 1u) << "one after another: one worker";

    gate g;
    std::atomic<int> waiting{0};
    for (int i = 0; i < 6; ++i)
        q.enqueue_job(make_job([&] {
            ++waiting;
            g.wait();
        }));
    // Each job counts itself before it blocks, so 4 means four workers are held and the other two
    // jobs still wait. Those two run after open() and bring the count to 6.
    ASSERT_TRUE(eventually([&] { return waiting.load() == 4; })) << "four run at once";
    EXPECT_EQ(kit_job_queue_workers_named("kjqlazy"), 4u) << "never more than the pool";
    g.open();
    ASSERT_TRUE(q.wait_idle(5s));
    EXPECT_EQ(waiting.load(), 6);
}

TEST(KitJobQueue, OneWorkerRunsJobsInEnqueueOrder) {
    job_queue q(opts("serial", 1));
    std::mutex m;
    std::vector<int> order;
    // The index is captured by value: the loop moves on, and may have ended, before the job runs.
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(q.enqueue_job(make_job([&, i] {
            std::lock_guard<std::mutex> l(m);
            order.push_back(i);
        })));
    ASSERT_TRUE(q.wait_idle(5s));
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(KitJobQueue, WorkersRunJobsAtTheSameTime) {
    constexpr int workers = 6;
    job_queue q(opts("parallel", workers));
    std::atomic<int> arrived{0};
    std::atomic<int> saw_all{0};
    for (int i = 0; i < workers; ++i)
        q.enqueue_job(make_job([&] {
            ++arrived;
            // A job stays until all six have arrived, which can only happen with six threads
            // inside at once. With five workers the sixth job could not start while the others
            // wait, and saw_all would fall short.
            if (eventually([&] { return arrived.load() == workers; }))
                ++saw_all;
        }));
    ASSERT_TRUE(q.wait_idle(30s));
    EXPECT_EQ(saw_all.load(), workers);
}

// A job for an idle pool goes to the worker that went idle last: the one whose processor is
// likeliest to be awake. A queue that woke the longest waiter would hand each job of a
// request-reply exchange to another thread in turn.
// Workers start as jobs need them: `count` jobs held at once bring the pool up to `count`
// workers, all idle again afterwards.
void kit_job_queue_warm(job_queue& q, std::size_t count) {
    gate g;
    std::atomic<std::size_t> held{0};
    // The gate is what makes the pool grow: jobs that ended at once could all be run by one
    // worker. `count` must not exceed the queue's worker count, or `held` never reaches it.
    for (std::size_t i = 0; i < count; ++i)
        q.enqueue_job(make_job([&] {
            ++held;
            g.wait();
        }));
    ASSERT_TRUE(eventually([&] { return held.load() == count; }));
    g.open();
    ASSERT_TRUE(q.wait_idle(30s));
    // Polled, so the result does not depend on the workers being counted as idle the moment
    // wait_idle() returns.
    ASSERT_TRUE(eventually([&] { return q.idle_worker_count() == count; }));
}

TEST(KitJobQueue, IdlePoolWakesTheWorkerThatWentIdleLast) {
    constexpr std::size_t workers = 4;
    job_queue q(opts("lifo", workers));
    kit_job_queue_warm(q, workers);
    std::vector<std::string> ran_on;
    for (int round = 0; round < 6; ++round) {
        ombi::testing::shared_promise<std::string> name;
        ASSERT_TRUE(q.enqueue_job(
            make_job([&] { name.set_value(ombi::platform::kit::current_thread_name()); })));
        ran_on.push_back(name.get_future().get());
        ASSERT_TRUE(q.wait_idle(30s));
        // The worker just used must be idle again before the next round; otherwise it could not be
        // chosen and another would rightly run the job.
        ASSERT_TRUE(eventually([&] { return q.idle_worker_count() == workers; }));
    }
    // Which worker goes idle last in the warm-up is left to the scheduler, so the rounds are
    // compared with the first one and not with a fixed name.
    for (const auto& name : ran_on)
        EXPECT_EQ(name, ran_on.front());
}

// A batch wakes one idle worker per job, and jobs beyond the idle workers are taken by
// workers as they come free; none is left waiting.
TEST(KitJobQueue, BatchLargerThanTheIdleWorkersAllRuns) {
    constexpr std::size_t workers = 3;
    job_queue q(opts("lifo batch", workers));
    kit_job_queue_warm(q, workers);
    gate g;
    std::atomic<int> ran{0};
    // Two workers held, one idle: then a batch of five.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(q.enqueue_job(make_job([&] { g.wait(); })));
    ASSERT_TRUE(eventually([&] { return q.idle_worker_count() == 1; }));
    std::vector<run_loop::job::ptr> batch;
    for (int i = 0; i < 5; ++i)
        batch.push_back(make_job([&] { ++ran; }));
    ASSERT_EQ(q.enqueue_jobs(batch.data(), batch.size()), 5u);
    // The gate is still shut, so the single free worker has to take all five jobs, one after
    // another.
    ASSERT_TRUE(eventually([&] { return ran.load() == 5; }));
    g.open();
    ASSERT_TRUE(q.wait_idle(30s));
    EXPECT_TRUE(eventually([&] { return q.idle_worker_count() == workers; }));
}

TEST(KitJobQueue, StopCancelsWaitingJobsAndTellsRunningOnes) {
    job_queue q(opts("stopper", 1));
    ombi::testing::shared_promise<void> running;
    std::atomic<bool> saw_done{false};
    std::atomic<int> later_ran{0};
    q.enqueue_job(make_job([&](const std::atomic<bool>& done) {
        running.set_value();
        // Ends only when the queue raises the flag, so stop(true) has to signal the running job
        // before waiting for it.
        while (!done.load())
            std::this_thread::sleep_for(1ms);
        saw_done = true;
    }));
    auto second = make_job([&] { ++later_ran; });
    auto third = make_job([&] { ++later_ran; });
    q.enqueue_job(second);
    q.enqueue_job(third);
    // Without this wait the stop could come before the first job starts and cancel it with the
    // others.
    running.get_future().wait();
    q.stop(true);
    // Read without waiting: stop(true) must not return before the running job has finished.
    EXPECT_TRUE(saw_done.load());
    EXPECT_EQ(later_ran.load(), 0);
    EXPECT_TRUE(second->is_cancelled());
    EXPECT_TRUE(third->is_cancelled());
    EXPECT_FALSE(q.is_running());
    EXPECT_FALSE(q.enqueue_job(make_job([] {}))) << "a stopped queue refuses jobs";
}

TEST(KitJobQueue, StopWithoutCancellingKeepsJobsForTheNextStart) {
    job_queue q(opts("restart", 1));
    q.stop(false);
    q.start();
    gate g;
    ombi::testing::shared_promise<void> running;
    std::atomic<int> ran{0};
    q.enqueue_job(make_job([&] {
        running.set_value();
        g.wait();
    }));
    q.enqueue_job(make_job([&] { ++ran; }));
    running.get_future().wait();
    // stop() blocks while the first job is held, and this thread is needed to open the gate, so
    // the stop runs on its own thread.
    std::thread stopper([&] { q.stop(false); });
    // The gate opens only once stop() has taken the workers, so the second job must stay.
    ASSERT_TRUE(eventually([&] { return !q.is_running(); }));
    g.open();
    stopper.join();
    EXPECT_EQ(q.pending_job_count(), 1u);
    EXPECT_EQ(ran.load(), 0);
    q.start();
    ASSERT_TRUE(q.wait_idle(5s));
    EXPECT_EQ(ran.load(), 1);
}

TEST(KitJobQueue, PendingLimitRefusesTheJobBeyondIt) {
    job_queue q(opts("limited", 1, 2));
    gate g;
    ombi::testing::shared_promise<void> busy;
    q.enqueue_job(make_job([&] {
        busy.set_value();
        g.wait();
    }));
    busy.get_future().wait(); // the worker holds the first job: it no longer waits
    EXPECT_TRUE(q.enqueue_job(make_job([] {})));
    EXPECT_TRUE(q.enqueue_job(make_job([] {})));
    // Two jobs wait and the limit is 2; the running job does not count towards it. The refused job
    // leaves the pending count unchanged.
    EXPECT_FALSE(q.enqueue_job(make_job([] {})));
    EXPECT_EQ(q.pending_job_count(), 2u);
    g.open();
    EXPECT_TRUE(q.wait_idle(5s));
}

TEST(KitJobQueue, WaitIdleTimesOutOnTheQueuesClock) {
    manual_clock time;
    auto o = opts("timed", 1);
    // The queue measures its timeouts on the test's clock, so the 5 s pass only through advance().
    o.clock = time;
    job_queue q(o);
    gate g;
    q.enqueue_job(make_job([&] { g.wait(); }));
    auto waited = std::async(std::launch::async, [&] { return q.wait_idle(5s); });
    // Time may move only once the wait has begun. An earlier advance would not count towards its 5
    // s, and 4999 ms plus 1 ms would no longer end it.
    ASSERT_TRUE(time.wait_for_waiters(1));
    time.advance(4999ms);
    EXPECT_EQ(waited.wait_for(0s), std::future_status::timeout) << "gave up before its time";
    time.advance(1ms);
    EXPECT_FALSE(waited.get());
    g.open();
    // Polled in real time, because a timeout given to wait_idle() would run on the manual clock,
    // which nobody advances any more.
    ASSERT_TRUE(
        eventually([&] { return q.pending_job_count() == 0 && q.running_job_count() == 0; }));
    EXPECT_TRUE(q.wait_idle(0ms)) << "an idle queue needs no time to pass";
}

TEST(KitJobQueue, BatchIsTakenInOrderUpToTheLimit) {
    struct row {
        const char* name;
        std::size_t max_pending;
        bool stopped;
        std::size_t batch; // jobs offered, every third one null
        std::size_t taken;
    };
    // Of nine offers, 2, 5 and 8 are null, so at most six are taken. Nulls use up no room under a
    // limit: with 4 allowed, jobs 0, 1, 3 and 4 go in.
    const row rows[] = {
        {"no limit", 0, false, 9, 6},
        {"limit reached half-way", 4, false, 9, 4},
        {"stopped queue", 0, true, 9, 0},
        {"empty batch", 0, false, 0, 0},
    };
    for (const auto& c : rows) {
        SCOPED_TRACE(c.name);
        job_queue q(opts("batch", 1, c.max_pending));
        gate g;
        ombi::testing::shared_promise<void> busy;
        q.enqueue_job(make_job([&] {
            busy.set_value();
            g.wait();
        }));
        // With the only worker held, the whole batch has to wait, so the limit is met at a known
        // point.
        busy.get_future().wait();
        if (c.stopped) {
            // The gate opens before stop(), which would otherwise wait for the held job with
            // nobody left to release it.
            g.open();
            q.stop();
        }
        std::mutex m;
        std::vector<std::size_t> order;
        std::vector<run_loop::job::ptr> batch;
        for (std::size_t i = 0; i < c.batch; ++i)
            batch.push_back(i % 3 == 2 ? nullptr : make_job([&, i] {
                std::lock_guard<std::mutex> lock(m);
                order.push_back(i);
            }));
        EXPECT_EQ(q.enqueue_jobs(batch.data(), batch.size()), c.taken);
        if (!c.stopped)
            g.open();
        EXPECT_TRUE(q.wait_idle(5s));
        std::vector<std::size_t> expected;
        // Rebuilds the expected order by the same rule: skip every third index and end once
        // `taken` jobs are listed.
        for (std::size_t i = 0; i < c.batch && expected.size() < c.taken; ++i)
            if (i % 3 != 2)
                expected.push_back(i);
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(order, expected);
    }
}

TEST(KitJobQueue, CancelledJobIsSkipped) {
    job_queue q(opts("cancel", 1));
    gate g;
    std::atomic<int> ran{0};
    q.enqueue_job(make_job([&] { g.wait(); }));
    // The weights 100, 10 and 1 make the sum tell which jobs ran: all three would give 111, the
    // last alone gives 1.
    auto victim = make_job([&] { ran += 100; });
    auto marked = make_job([&] { ran += 10; });
    q.enqueue_job(victim);
    q.enqueue_job(marked);
    q.enqueue_job(make_job([&] { ran += 1; }));
    // The job is still queued because the gate holds the only worker. The first cancel takes it
    // out, so the second finds no such id.
    EXPECT_TRUE(q.cancel_job(victim->id()));
    EXPECT_FALSE(q.cancel_job(victim->id()));
    EXPECT_FALSE(q.cancel_job("no-such-id"));
    marked->cancel(); // marked while still queued: the worker drops it
    g.open();
    ASSERT_TRUE(q.wait_idle(5s));
    EXPECT_EQ(ran.load(), 1);
}

TEST(KitJobQueue, ThrowingJobDoesNotEndItsWorker) {
    job_queue q(opts("thrower", 1));
    std::atomic<int> ran{0};
    q.enqueue_job(make_job([] { throw std::runtime_error("boom"); }));
    q.enqueue_job(make_job([&] { ++ran; }));
    ASSERT_TRUE(q.wait_idle(5s));
    EXPECT_EQ(ran.load(), 1);
}

TEST(KitJobQueue, StopFromOwnWorkerIsRefused) {
    job_queue q(opts("self", 1));
    ombi::testing::shared_promise<std::error_code> result;
    // Waiting for the workers from one of them would never end, so stop() throws instead. Both
    // paths set the promise: if stop() returned, the test would fail on an empty code and not
    // hang.
    q.enqueue_job(make_job([&] {
        try {
            q.stop();
            result.set_value({});
        } catch (const std::system_error& e) {
            result.set_value(e.code());
        }
    }));
    EXPECT_EQ(result.get_future().get(), std::errc::resource_deadlock_would_occur);
}

TEST(KitJobQueue, WorkerThreadNames) {
    struct row {
        std::string queue_name;
        std::string full_name;
        std::string os_name; // what the kernel keeps: 15 bytes, not cutting a character
    };
    // "router callback" fills the 15 bytes, so its "-0" is lost. The two-byte character ends at
    // byte 15 after 13 letters and is kept; after 14 letters it would end at byte 16, so it is
    // dropped whole.
    const std::vector<row> rows = {
        {"router", "router-0", "router-0"},
        {"router callback", "router callback-0", "router callback"},
        {"abcdefghijklm\xc3\xa9", "abcdefghijklm\xc3\xa9-0", "abcdefghijklm\xc3\xa9"},
        {"abcdefghijklmn\xc3\xa9", "abcdefghijklmn\xc3\xa9-0", "abcdefghijklmn"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.queue_name);
        job_queue q(opts(r.queue_name, 1));
        ombi::testing::shared_promise<std::pair<std::string, std::string>> names;
        q.enqueue_job(make_job([&] {
            char os[64] = {};
            pthread_getname_np(pthread_self(), os, sizeof os);
            names.set_value({ombi::platform::kit::current_thread_name(), os});
        }));
        auto got = names.get_future().get();
        EXPECT_EQ(got.first, r.full_name);
        EXPECT_EQ(got.second, r.os_name);
    }
}

TEST(KitJobQueue, JobIdsAreDistinctGuids) {
    auto a = make_job([] {});
    auto b = make_job([] {});
    // Made on first use, then fixed, whichever thread asks first.
    std::string from_other_thread;
    std::thread([&] { from_other_thread = a->id(); }).join();
    EXPECT_EQ(a->id(), from_other_thread);
    // Equal addresses show that id() returns a reference to one stored string and does not build a
    // new one per call.
    EXPECT_EQ(&a->id(), &a->id());
    EXPECT_NE(a->id(), b->id());
    for (const auto& id : {a->id(), b->id()}) {
        ASSERT_EQ(id.size(), 36u);
        for (std::size_t i : {8u, 13u, 18u, 23u})
            EXPECT_EQ(id[i], '-');
        // Position 14 follows the second dash (8 + 1 + 4 + 1) and holds the GUID's version digit;
        // 4 marks a random one.
        EXPECT_EQ(id[14], '4');
    }
}
