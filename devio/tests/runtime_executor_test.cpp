/*
 * Tests how jobs are guarded, refused and failed on their way through the executors. A job carries
 * work and an invoker; an executor that wants a say wraps the invoker, and a refusal surfaces as
 * an exception that the job's work stores in its promise. The tests therefore submit a probe, let
 * the executor under test run or fail it, then read the future back as an error code. held_impl
 * keeps jobs until run_all, which lets a test change owner or scope between submission and
 * running, while the immediate executor runs them on the caller.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "devio/runtime/executor_error.h"
#include "devio/runtime/future.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/job_queue.h"
#include "devio/runtime/runloop_executor.h"
#include "devio/runtime/safe_executor.h"
#include "devio/runtime/scoped_executor.h"
#include "devio/runtime/weak_executor.h"
#include "runtime_test_executors.h"
#include "runtime_test_log.h"

namespace devio {
namespace {

using testing::held_impl;
using testing::log_capture;
using testing::ptr_text;

// The executor_error code a future of void holds, 0 when it succeeded.
int error_code_of_copy(future<void> f) {
    try {
        f.get();
        return 0;
    } catch (const executor_error& e) {
        return static_cast<int>(e.code());
    }
}

// A job that records whether its work ran and reports the outcome through a promise,
// the way continuations do.
struct probe {
    std::shared_ptr<promise<void>> done = std::make_shared<promise<void>>();
    std::shared_ptr<std::atomic<bool>> ran = std::make_shared<std::atomic<bool>>(false);
    // Initialised from done, so it has to stay declared after it.
    future<void> result = done->get_future();

    job make(const char* label = "probe") {
        // The same invoker goes into the work and into the job: executors add their guards through
        // the job, and the work meets them when it calls invoke.
        auto inv = job::make_invoker();
        auto d = done;
        auto r = ran;
        return job(
            [d, r, inv] {
                try {
                    // A guard that throws leaves ran false and lands in the catch below, so the
                    // future gets its error. A guard that merely skipped the work would still end
                    // in set_value.
                    inv->invoke([&] { *r = true; });
                    d->set_value();
                } catch (...) {
                    d->set_exception(std::current_exception());
                }
            },
            inv, label);
    }
};

TEST(Invoker, WrappersRunNewestFirstAndMayRefuse) {
    struct row {
        const char* name;
        bool newer_lets_through;
        bool older_lets_through;
        std::string expected;
    };
    const row rows[] = {
        {"both let through", true, true, "newer older work"},
        {"older refuses", true, false, "newer older"},
        {"newer refuses: neither older nor work run", false, true, "newer"},
    };
    for (const row& r : rows) {
        std::string trace;
        auto inv = job::make_invoker();
        const bool older_ok = r.older_lets_through;
        inv->set_wrapper(
            [&trace, older_ok](std::function<void()> work) {
                trace += " older";
                if (older_ok)
                    work();
            },
            "older");
        // take moves the wrapper into another invoker and leaves inv empty. The newer wrapper
        // keeps that invoker and decides whether to call it, which is what makes the newest run
        // first.
        std::shared_ptr<job::invoker> previous = inv->take();
        EXPECT_FALSE(inv->has_wrapper());
        EXPECT_EQ(inv->wrapper_label(), "");
        EXPECT_EQ(previous->wrapper_label(), "older");
        const bool newer_ok = r.newer_lets_through;
        inv->set_wrapper(
            [&trace, newer_ok, previous](std::function<void()> work) {
                trace += "newer";
                if (newer_ok)
                    previous->invoke(work);
            },
            "newer");
        // In the second row the newer wrapper writes "newer" and calls previous, which writes "
        // older" and refuses, so " work" is not added and the trace is "newer older".
        inv->invoke([&trace] { trace += " work"; });
        EXPECT_EQ(trace, r.expected) << r.name;
    }
}

TEST(JobFail, ReplacesEveryGuardAndNeverRunsTheWork) {
    log_capture log;
    probe p;
    job j = p.make("guarded");
    bool older_ran = false;
    j.get_invoker()->set_wrapper(
        [&older_ran](std::function<void()> work) {
            older_ran = true;
            work();
        },
        "older");
    // fail puts its own throwing wrapper in place of the existing ones and then calls the job, so
    // the promise is completed through the probe's catch and a reader does not wait forever.
    j.fail(std::make_exception_ptr(executor_error(executor_errc::job_queue_stopped)));
    EXPECT_FALSE(older_ran);
    EXPECT_FALSE(*p.ran);
    EXPECT_EQ(j.get_invoker()->wrapper_label(), "job_fail");
    EXPECT_EQ(error_code_of_copy(std::move(p.result)), 3);
    EXPECT_EQ(log.count(2, "job (guarded) failing"), 1);
}

TEST(JobFail, WithoutInvokerDropsTheWorkWithOneLine) {
    log_capture log;
    bool ran = false;
    job j([&ran] { ran = true; }, nullptr, "bare");
    // An executor with no implementation fails what it is given. Without an invoker there is
    // nowhere to put the throwing wrapper, and calling the job would run the work, so it is
    // dropped and logged.
    executor().run_job(std::move(j));
    EXPECT_FALSE(ran);
    EXPECT_EQ(log.count(1, "job (bare) failing silently (no invoker)"), 1);
}

TEST(JobFail, AnEmptyWorkThrowsBadFunctionCall) {
    job j(nullptr, job::make_invoker(), "");
    EXPECT_THROW(j(), std::bad_function_call);
    // fail also calls the work, so with empty work the missing function is what gets reported, not
    // the exception passed in.
    EXPECT_THROW(j.fail(std::make_exception_ptr(std::runtime_error("x"))), std::bad_function_call);
}

TEST(Executor, WithoutImplementationFailsTheJobWithInvalidExecutor) {
    probe p;
    EXPECT_NO_THROW(executor().run_job(p.make()));
    EXPECT_FALSE(*p.ran);
    EXPECT_EQ(error_code_of_copy(std::move(p.result)), 2);
}

TEST(Executor, CopiesAreEquivalentAndDifferentImplementationsOrderOneWay) {
    executor a(std::make_shared<immediate_impl>());
    executor a_copy = a;
    executor b(std::make_shared<immediate_impl>());
    EXPECT_FALSE(a < a_copy);
    EXPECT_FALSE(a_copy < a);
    EXPECT_TRUE(a == a_copy);
    EXPECT_NE(a < b, b < a);
    safe_executor safe(a);
    EXPECT_EQ(safe.get_impl(), a.get_impl());
}

TEST(ImmediateExecutor, RunsOnTheCallerDepthFirstAndLetsExceptionsThrough) {
    log_capture log;
    executor ex = immediate_executor();
    EXPECT_EQ(ex.get_impl(), immediate_executor().get_impl());
    std::vector<std::string> order;
    const auto caller = std::this_thread::get_id();
    ex.run_job(job(
        [&] {
            order.push_back("outer start");
            EXPECT_EQ(std::this_thread::get_id(), caller);
            // Submitting from inside a running job does not queue: inner finishes before this call
            // returns, hence its place between the outer start and end.
            ex.run_job(job([&] { order.push_back("inner"); }, nullptr, "inner"));
            order.push_back("outer end");
        },
        nullptr, "outer"));
    EXPECT_EQ(order, (std::vector<std::string>{"outer start", "inner", "outer end"}));
    EXPECT_EQ(log.count(4, "starting job (outer)"), 1);
    EXPECT_EQ(log.count(4, "finished job (outer)"), 1);

    log.clear();
    EXPECT_THROW(ex.run_job(job([] { throw std::runtime_error("through"); }, nullptr, "throws")),
                 std::runtime_error);
    EXPECT_EQ(log.count(4, "starting job (throws)"), 1);
    // No finished line here, since the exception leaves before it would be written.
    EXPECT_EQ(log.count(4, "finished job (throws)"), 0);
}

TEST(WeakExecutor, RunsOnlyWhileTheOwnerLives) {
    struct row {
        const char* name;
        bool release_before_submit;
        bool release_before_run;
        int expected_error;
    };
    const row rows[] = {
        {"owner alive", false, false, 0},
        {"owner gone before submission", true, false, 1},
        {"owner gone after the inner executor accepted the job", false, true, 1},
    };
    for (const row& r : rows) {
        auto held = std::make_shared<held_impl>();
        auto owner = std::make_shared<int>(0);
        weak_executor weak(executor(held), owner);
        if (r.release_before_submit)
            owner.reset();
        probe p;
        weak.run_job(p.make());
        // Submission succeeds in each row, even with the owner already gone; the owner is checked
        // when the job runs.
        EXPECT_EQ(held->size(), 1u) << r.name;
        if (r.release_before_run)
            owner.reset();
        held->run_all();
        EXPECT_EQ(error_code_of_copy(std::move(p.result)), r.expected_error) << r.name;
        EXPECT_EQ(*p.ran, r.expected_error == 0) << r.name;
    }
}

TEST(WeakExecutor, KeepsTheOwnerAliveWhileTheJobRuns) {
    auto owner = std::make_shared<int>(0);
    std::weak_ptr<int> watch = owner;
    weak_executor weak(immediate_executor(), owner);
    long during = 0;
    auto inv = job::make_invoker();
    weak.run_job(job(
        [&, inv] {
            inv->invoke([&] {
                // This drops the test's own reference in the middle of the work. The one use still
                // counted belongs to the executor's guard, and it is gone once run_job returns.
                owner.reset();
                during = watch.use_count();
            });
        },
        inv, "holds"));
    EXPECT_EQ(during, 1);
    EXPECT_TRUE(watch.expired());
}

TEST(WeakExecutor, OverAStoppedScopeFailsWithTheScopesErrorFirst) {
    auto held = std::make_shared<held_impl>();
    auto owner = std::make_shared<int>(0);
    scoped_executor scope{executor(held)};
    weak_executor weak(scope, owner);
    probe p;
    weak.run_job(p.make());
    owner.reset();
    scope.stop();
    held->run_all();
    // Owner and scope are both gone by the time the job runs. Code 3 rather than 1 shows that the
    // scope's guard, added after the weak one, is asked first.
    EXPECT_EQ(error_code_of_copy(std::move(p.result)), 3);
}

TEST(ScopedExecutor, StopWaitsForRunningJobsAndRefusesLaterOnes) {
    log_capture log;
    job_queue q("scope inner", job_queue::blocking, 2);
    auto scope = std::make_unique<scoped_executor>(q);
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    probe running;
    auto inv = job::make_invoker();
    auto d = running.done;
    scope->run_job(job(
        [&, inv, d] {
            inv->invoke([&] {
                started = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                finished = true;
            });
            d->set_value();
        },
        inv, "slow"));
    // stop must meet a job already past its guard; called earlier, it could refuse the slow job
    // and prove nothing about waiting.
    while (!started)
        std::this_thread::yield();
    scope->stop();
    EXPECT_TRUE(finished) << "stop returned before the running job ended";

    probe late;
    scope->run_job(late.make("late"));
    EXPECT_EQ(error_code_of_copy(std::move(late.result)), 3);
    EXPECT_FALSE(*late.ran);
    EXPECT_EQ(error_code_of_copy(std::move(running.result)), 0);
    EXPECT_EQ(
        log.count_containing("throwing devio::executor_error(executor_errc::job_queue_stopped)"),
        1);
    scope.reset();
}

TEST(ScopedExecutor, AJobHandedOverBeforeStopButReachingItsWrapperAfterFails) {
    auto held = std::make_shared<held_impl>();
    probe p;
    {
        // Leaving this block destroys the scope while held still has the job. The guard is
        // consulted only in run_all, and by then it refuses with code 3.
        scoped_executor scope{executor(held)};
        scope.run_job(p.make());
    }
    held->run_all();
    EXPECT_FALSE(*p.ran);
    EXPECT_EQ(error_code_of_copy(std::move(p.result)), 3);
}

TEST(ScopedExecutor, ContinuationsOnAnOpenScopeRun) {
    scoped_executor scope{immediate_executor()};
    auto f = make_ready_future(4);
    f.set_executor(scope);
    EXPECT_EQ(f.then([](future<int> a) { return a.get() + 1; }, "in scope").get(), 5);
}

class RunloopExecutorTest : public ::testing::Test {
protected:
    std::vector<std::uint32_t> sent;
    // Declared after sent and so destroyed before it: the sender passed to start writes into sent.
    runloop_executor loop;
    std::string impl_text() const { return ptr_text(loop.get_impl().get()); }
};

TEST_F(RunloopExecutorTest, NeverStartedFailsEveryJobAtOnce) {
    log_capture log;
    probe p;
    loop.run_job(p.make());
    EXPECT_EQ(error_code_of_copy(std::move(p.result)), 3);
    EXPECT_EQ(log.count(2, "runloop_executor " + impl_text() + " failing job"), 1);
}

TEST_F(RunloopExecutorTest, RunsDeliveredJobsOnceEach) {
    log_capture log;
    loop.start([this](std::uint32_t id) { sent.push_back(id); });
    loop.start([](std::uint32_t) { ADD_FAILURE() << "a second start replaced the sender"; });
    probe a, b;
    loop.run_job(a.make("a"));
    loop.run_job(b.make("b"));
    // Ids count up from 0 in submission order, but delivery may come in another order: message 1
    // runs b while a keeps waiting.
    ASSERT_EQ(sent, (std::vector<std::uint32_t>{0, 1}));
    loop.call_from_runloop(1);
    EXPECT_TRUE(*b.ran);
    EXPECT_FALSE(*a.ran);
    // A job is removed when it is delivered, so a repeated id finds nothing, runs nothing and is
    // logged.
    loop.call_from_runloop(1);
    EXPECT_EQ(log.count(0, "runloop_executor " + impl_text() + " job not found for message 1"), 1);
    loop.call_from_runloop(0);
    EXPECT_TRUE(*a.ran);
    EXPECT_EQ(error_code_of_copy(std::move(a.result)), 0);
    EXPECT_EQ(error_code_of_copy(std::move(b.result)), 0);
}

TEST_F(RunloopExecutorTest, StopFailsWaitingJobsInOrderAndIgnoresLateDeliveries) {
    log_capture log;
    loop.start([this](std::uint32_t id) { sent.push_back(id); });
    std::vector<std::string> failed;
    std::vector<probe> probes(3);
    std::vector<future<void>> watched;
    for (int i = 0; i < 3; ++i) {
        const std::string name = "job" + std::to_string(i);
        // The watcher runs on the immediate executor, inside the failing of its job, so the order
        // of names in failed is the order in which stop fails the jobs.
        watched.push_back(probes[i]
                              .result.set_executor(immediate_executor())
                              .then(
                                  [&failed, name](future<void> f) {
                                      try {
                                          f.get();
                                      } catch (const executor_error&) {
                                          failed.push_back(name);
                                      }
                                  },
                                  "watch"));
        loop.run_job(probes[i].make());
    }
    loop.stop();
    EXPECT_EQ(failed, (std::vector<std::string>{"job0", "job1", "job2"}));
    EXPECT_EQ(
        log.count(2, "runloop_executor " + impl_text() + " stopping with 3 messages inflight"), 1);
    log.clear();
    // Id 0 was sent before the stop. Such late messages are expected, so they are ignored without
    // the line an unknown id gets on a running loop.
    loop.call_from_runloop(0);
    EXPECT_EQ(log.count_containing("job not found"), 0);
    probe after;
    loop.run_job(after.make());
    EXPECT_EQ(error_code_of_copy(std::move(after.result)), 3);
    for (auto& w : watched)
        w.get();
}

TEST_F(RunloopExecutorTest, WithTheOwnerGoneJobsAreKeptButNotSent) {
    auto owner = std::make_shared<int>(0);
    loop.set_weak_owner(owner);
    loop.start([this](std::uint32_t id) { sent.push_back(id); });
    probe before;
    loop.run_job(before.make());
    owner.reset();
    probe after;
    loop.run_job(after.make());
    EXPECT_EQ(sent, (std::vector<std::uint32_t>{0}));
    // The job is accepted and stays pending, although its id was not sent; here it is stop that
    // completes its promise.
    EXPECT_FALSE(after.result.shared_state()->is_ready());
    loop.stop();
    EXPECT_EQ(error_code_of_copy(std::move(before.result)), 3);
    EXPECT_EQ(error_code_of_copy(std::move(after.result)), 3);
}

} // namespace
} // namespace devio
