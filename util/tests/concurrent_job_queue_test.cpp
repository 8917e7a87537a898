/*
 * Exercises the job queue from construction to shut-down and checks which calls each state
 * accepts, what happens to jobs that are refused, waiting, running or failing, and what the
 * operating system still holds afterwards. Tests build a queue, feed it jobs whose bodies are
 * lambdas, and learn the outcome through atomics and promises captured by reference. Work finishes
 * on other threads, so results are polled or waited for, except where a call such as deactivate()
 * has to be complete when it returns. Several tests repeat for each backend, and those that need
 * internal counts use the implementation class in place of the public one.
 */
#include "ombi/concurrent/job_queue.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "concurrent/job_queue_impl.h"
#include "ombi/concurrent/concurrent_exception.h"
#include "ombi/concurrent/logger.h"
#include "ombi/testing/eventually.h"
#include "ombi/testing/process_counts.h"
#include "ombi/testing/shared_promise.h"

using namespace std::chrono_literals;
using ombi::concurrent::ConcurrentException;
using ombi::concurrent::Job;
using ombi::concurrent::JobQueue;
using ombi::concurrent::impl::JobQueueImpl;
using ombi::testing::eventually;
using State = JobQueue::StartupState;
using Backend = JobQueue::ExecutorBackend;

namespace {

// A job whose behaviour is a callable and whose destruction can be counted, which lets a test see
// when the queue lets go of it and not just when it ran.
class TrackedJob : public Job {
public:
    explicit TrackedJob(std::function<void(bool)> body, std::atomic<int>* destroyed = nullptr,
                        const char* name = nullptr)
        : Job(name), body_(std::move(body)), destroyed_(destroyed) {}
    // Counts destruction whether or not the body ever ran, so a refused job shows up here as well.
    ~TrackedJob() override {
        if (destroyed_)
            ++*destroyed_;
    }
    void run(bool cancelled) override { body_(cancelled); }

private:
    std::function<void(bool)> body_;
    // Not owned, and null when nobody counts. The counter has to outlive the job, which may sit in
    // a failure record long after it ran.
    std::atomic<int>* destroyed_;
};

std::unique_ptr<Job> tracked_job(std::function<void(bool)> body,
                                 std::atomic<int>* destroyed = nullptr) {
    return std::make_unique<TrackedJob>(std::move(body), destroyed);
}

// Taken during static initialisation, before any test constructs a job.
const std::pair<std::uint64_t, std::uint64_t> first_ids = [] {
    // Both ids are read while the jobs still exist; a is constructed first and so takes the lower
    // one.
    TrackedJob a([](bool) {});
    TrackedJob b([](bool) {});
    return std::make_pair(a.id(), b.id());
}();

// Whether a thread of this process is blocked (in a wait, not running or ready to run).
bool thread_sleeps(long tid) {
    // If the thread has already ended the file cannot be opened, the line stays empty, and the
    // search below finds no parenthesis, so the answer is false.
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // "<tid> (<name>) <state> ...": the name may hold spaces and parentheses.
    const auto end_of_name = line.rfind(')');
    // The state letter stands two characters after the last parenthesis. In "12 (a) b) S" that
    // parenthesis is at index 8 and the letter at 10; searching from the front would stop at index
    // 5 and read the "b". The size check keeps the index inside a truncated line.
    return end_of_name != std::string::npos && end_of_name + 2 < line.size() &&
           line[end_of_name + 2] == 'S';
}

// Keeps the library's DEBUG lines about refused calls out of the test output.
class quiet_logger {
public:
    struct sink : ombi::concurrent::LoggerSink {
        void write(const std::string&) override {}
    };
    // Members are initialised in declaration order, so sink_ has to stay declared before old_: the
    // exchange installs sink_ and must find it already built.
    quiet_logger()
        : sink_(std::make_shared<sink>()), old_(ombi::concurrent::exchange_logger_sink(sink_)) {}
    ~quiet_logger() { ombi::concurrent::exchange_logger_sink(old_); }

private:
    // This is the owning reference. The logger does not keep a sink alive, so the silence lasts as
    // long as this guard does.
    std::shared_ptr<sink> sink_;
    std::weak_ptr<ombi::concurrent::LoggerSink> old_;
};

// Returns the text of a ConcurrentException, or an empty string when the call returns normally.
// Other exception types pass through and fail the test that made the call.
std::string error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const ConcurrentException& e) {
        return e.what();
    }
    return "";
}

const std::vector<Backend> backends = {Backend::Default, Backend::Pool, Backend::Async};

} // namespace

// The first pair of ids is compared with absolute values, which works because it was taken before
// any test ran. Later jobs can only be compared with each other, since earlier tests have used up
// an unknown number of ids. A null name reads back as "?".
TEST(ConcurrentJob, IdsCountFromZeroAndNamesDefault) {
    EXPECT_EQ(first_ids.first, 0u);
    EXPECT_EQ(first_ids.second, 1u);
    TrackedJob a([](bool) {});
    TrackedJob b([](bool) {}, nullptr, "named");
    EXPECT_EQ(b.id(), a.id() + 1);
    EXPECT_EQ(a.name(), "?");
    EXPECT_EQ(b.name(), "named");
}

// Each of the 15 rows runs on a fresh queue for each of the 3 backends, 45 queues in all, so no
// row inherits state from another. The expected texts are compared exactly, including their
// differing quote marks.
TEST(ConcurrentJobQueue, StateTransitionsAndTheirMessages) {
    quiet_logger quiet;
    using op = std::function<void(JobQueue&)>;
    const op activate = [](JobQueue& q) { q.activate(); };
    const op start = [](JobQueue& q) { q.start(); };
    const op stop = [](JobQueue& q) { q.stop(); };
    const op deactivate = [](JobQueue& q) { q.deactivate(); };
    // The calls in before bring the queue to the state under test and are expected to succeed;
    // they run outside error_of(), so an exception from one of them fails the test.
    struct row {
        const char* what;
        State startup;
        std::vector<op> before;
        op call;
        std::string error; // "" when the call succeeds
    };
    // Together the rows show that stop() leads back to activated, from where start() works again,
    // while deactivate() leads back to inactive, needs a new activate(), and is accepted on an
    // inactive queue too.
    const std::vector<row> rows = {
        {"activate inactive", State::Inactive, {}, activate, ""},
        {"activate activated",
         State::Activated,
         {},
         activate,
         "Not allowed to `activate()` a JobQueue that is already activated."},
        {"activate started",
         State::Started,
         {},
         activate,
         "Not allowed to `activate()` a JobQueue that is already activated."},
        {"start inactive",
         State::Inactive,
         {},
         start,
         "Not allowed to 'start()' a JobQueue that is not activated."},
        {"start activated", State::Activated, {}, start, ""},
        {"start started",
         State::Started,
         {},
         start,
         "Not allowed to 'start()' a JobQueue that is already started."},
        {"stop inactive",
         State::Inactive,
         {},
         stop,
         "Not allowed to 'stop()' a JobQueue that is not activated."},
        {"stop activated",
         State::Activated,
         {},
         stop,
         "Not allowed to 'stop()' a JobQueue that is not started."},
        {"stop started", State::Started, {}, stop, ""},
        {"stop after stop",
         State::Started,
         {stop},
         stop,
         "Not allowed to 'stop()' a JobQueue that is not started."},
        {"start after stop", State::Started, {stop}, start, ""},
        {"start after deactivate",
         State::Started,
         {deactivate},
         start,
         "Not allowed to 'start()' a JobQueue that is not activated."},
        {"activate after deactivate", State::Started, {deactivate}, activate, ""},
        {"deactivate twice", State::Inactive, {deactivate}, deactivate, ""},
        {"activate + start by hand", State::Inactive, {activate}, start, ""},
    };
    for (Backend backend : backends) {
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(r.what) + " backend " + std::to_string(int(backend)));
            JobQueue q(r.startup, backend);
            for (const auto& b : r.before)
                b(q);
            EXPECT_EQ(error_of([&] { r.call(q); }), r.error);
        }
    }
}

// The value 3 is refused for either argument. The row with both values wrong fixes the order of
// the checks: the backend is reported before the startup state.
TEST(ConcurrentJobQueue, ConstructorRefusesUnknownArguments) {
    struct row {
        int startup;
        int backend;
        const char* message;
    };
    for (const row& r :
         {row{0, 3, "JobQueue constructor: Invalid `executorBackend` argument!"},
          row{3, 0, "JobQueue constructor: Invalid `startupState` argument!"},
          row{255, 255, "JobQueue constructor: Invalid `executorBackend` argument!"}}) {
        try {
            JobQueue q(static_cast<State>(r.startup), static_cast<Backend>(r.backend));
            // Reached only if the constructor returned, which is the failure this test looks for.
            ADD_FAILURE() << "accepted " << r.startup << "/" << r.backend;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), r.message);
        }
    }
}

TEST(ConcurrentJobQueue, ActivatedQueueHoldsJobsUntilStarted) {
    for (Backend backend : backends) {
        SCOPED_TRACE(int(backend));
        JobQueue q(State::Activated, backend);
        std::atomic<int> ran{0};
        // A cancelled run adds 100 and a real one 1, so a total of 5 means five real runs; a
        // single cancelled job among them would give 104.
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(
                q.enqueue(tracked_job([&](bool cancelled) { ran += cancelled ? 100 : 1; })));
        // Gives a worker that wrongly ignores the missing start() time to show itself before the
        // count is read.
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(ran.load(), 0);
        q.start();
        EXPECT_TRUE(eventually([&] { return ran.load() == 5; }));
    }
}

TEST(ConcurrentJobQueue, RefusedJobIsDestroyedAndTheQueueStaysUsable) {
    quiet_logger quiet;
    JobQueue q(State::Inactive, Backend::Default);
    std::atomic<int> destroyed{0};
    std::atomic<int> ran{0};
    EXPECT_FALSE(q.enqueue(tracked_job([&](bool) { ++ran; }, &destroyed)));
    // Read without polling: the refused job has to be gone by the time enqueue() returns.
    EXPECT_EQ(destroyed.load(), 1);
    q.activate();
    q.start();
    EXPECT_TRUE(q.enqueue(tracked_job([&](bool) { ++ran; }, &destroyed)));
    // The body finishes before its job is destroyed, so both counts are polled; the second
    // destruction belongs to the accepted job.
    EXPECT_TRUE(eventually([&] { return ran.load() == 1 && destroyed.load() == 2; }));
}

TEST(ConcurrentJobQueue, WaitingJobsLimit) {
    quiet_logger quiet;
    // The limit is the queue's, whatever the backend; the pool is the one that can flush
    // 100000 jobs quickly at shut-down (the asynchronous one starts a task per job).
    {
        JobQueueImpl q(nullptr, State::Activated, Backend::Pool); // accepts, runs nothing
        for (std::uint64_t i = 0; i < JobQueueImpl::WAITING_JOBS_LIMIT; ++i)
            q.enqueue(tracked_job([](bool) {}));
        // The literal pins the value of the constant used in the loop, so changing the limit also
        // means changing this test.
        EXPECT_EQ(q.executor().waiting_count(), 100000u);
        // The implementation reports a full queue by throwing, while the public class below turns
        // the same refusal into a false result.
        EXPECT_EQ(error_of([&] { q.enqueue(tracked_job([](bool) {})); }),
                  "Failed to enqueue job, as enqueuedJobs list exceeded its limit.");
    }
    JobQueue facade(State::Activated, Backend::Default);
    for (int i = 0; i < 100000; ++i)
        ASSERT_TRUE(facade.enqueue(tracked_job([](bool) {})));
    EXPECT_FALSE(facade.enqueue(tracked_job([](bool) {})));
}

TEST(ConcurrentJobQueue, DeactivateRunsEveryWaitingJobOnceCancelled) {
    for (Backend backend : backends) {
        SCOPED_TRACE(int(backend));
        JobQueue q(State::Activated, backend);
        std::atomic<int> cancelled_runs{0};
        std::atomic<int> real_runs{0};
        for (int i = 0; i < 7; ++i)
            q.enqueue(
                tracked_job([&](bool cancelled) { ++(cancelled ? cancelled_runs : real_runs); }));
        q.deactivate();
        // No polling here: deactivate() must have run all seven jobs before it returns.
        EXPECT_EQ(cancelled_runs.load(), 7);
        EXPECT_EQ(real_runs.load(), 0);
    }
}

TEST(ConcurrentJobQueue, DeactivateOnABusyStartedQueue) {
    for (Backend backend : backends) {
        SCOPED_TRACE(int(backend));
        JobQueueImpl q(nullptr, State::Started, backend);
        ombi::testing::shared_promise<void> release;
        // Each job copies this shared future, so one set_value() later lets all ten go at once.
        auto released = release.get_future().share();
        std::atomic<int> busy{0};
        for (int i = 0; i < 10; ++i)
            q.enqueue(tracked_job([&, released](bool) {
                ++busy;
                released.wait();
            }));
        // With ten jobs held inside their bodies every slot is taken, so the five queued next
        // cannot start.
        ASSERT_TRUE(eventually([&] { return busy.load() == 10; }));
        std::atomic<int> cancelled_runs{0};
        std::atomic<int> real_runs{0};
        for (int i = 0; i < 5; ++i)
            q.enqueue(
                tracked_job([&](bool cancelled) { ++(cancelled ? cancelled_runs : real_runs); }));
        std::atomic<long> shutting_tid{0};
        // deactivate() blocks until the held jobs return, and this thread is the one that releases
        // them, so the call needs a thread of its own.
        std::thread shutting([&] {
            // The kernel's thread id, not std::thread::id, because thread_sleeps() looks it up
            // under /proc.
            shutting_tid = ::syscall(SYS_gettid);
            q.deactivate();
        });
        // The workers come free only once the shut-down has closed the intake: its thread
        // then sleeps waiting for them (nothing else it takes on the way is contended).
        ASSERT_TRUE(eventually([&] { return shutting_tid.load() != 0; }));
        ASSERT_TRUE(eventually([&] { return thread_sleeps(shutting_tid.load()); }));
        // Released any earlier, a freed worker could still pick up a waiting job and run it for
        // real, and the counts of 5 and 0 would depend on timing.
        release.set_value();
        shutting.join();
        EXPECT_EQ(cancelled_runs.load(), 5);
        EXPECT_EQ(real_runs.load(), 0);
    }
}

TEST(ConcurrentJobQueue, FailuresAreRecordedUpToTheLimit) {
    JobQueueImpl q(nullptr, State::Started, Backend::Default);
    std::atomic<int> thrown{0};
    std::atomic<int> destroyed{0};
    // One job more than the 100 failures the queue records: 100 jobs are kept with their records,
    // and the remaining one is destroyed straight away.
    for (int i = 0; i < 101; ++i)
        q.enqueue(tracked_job(
            [&](bool) {
                ++thrown;
                throw std::runtime_error("job failed");
            },
            &destroyed));
    // A job that runs after 101 exceptions shows that throwing does not use up the workers.
    std::atomic<bool> still_works{false};
    ASSERT_TRUE(eventually([&] { return thrown.load() == 101; }));
    q.enqueue(tracked_job([&](bool) { still_works = true; }));
    ASSERT_TRUE(eventually([&] { return still_works.load(); }));
    ASSERT_TRUE(eventually([&] { return destroyed.load() == 1; })) << "the dropped record's job";
    EXPECT_EQ(q.failure_count(), 100u);
    EXPECT_EQ(destroyed.load(), 1) << "recorded jobs stay alive in their records";
    q.deactivate();
    // Shut-down discards the records and the jobs they own, which takes the destroyed count from 1
    // to 101.
    EXPECT_EQ(q.failure_count(), 0u);
    EXPECT_EQ(destroyed.load(), 101);
}

TEST(ConcurrentJobQueue, JobsMayEnqueueOnTheirOwnQueue) {
    for (Backend backend : backends) {
        SCOPED_TRACE(int(backend));
        JobQueue q(State::Started, backend);
        ombi::testing::shared_promise<void> second;
        q.enqueue(
            tracked_job([&](bool) { q.enqueue(tracked_job([&](bool) { second.set_value(); })); }));
        // The outer job calls enqueue() from inside run(), so this would time out if the queue
        // held a lock there that enqueue() also needs.
        EXPECT_EQ(second.get_future().wait_for(5s), std::future_status::ready);
    }
}

// A job that shuts down its own queue would wait for itself to finish. The call has to throw
// instead, and the job catches the error so that its code can be checked on the test thread.
TEST(ConcurrentJobQueue, ShutDownFromItsOwnThreadIsRefused) {
    for (Backend backend : backends) {
        SCOPED_TRACE(int(backend));
        JobQueue q(State::Started, backend);
        ombi::testing::shared_promise<std::error_code> code;
        q.enqueue(tracked_job([&](bool) {
            try {
                q.deactivate();
                // Fulfils the promise when nothing is thrown as well, so a missing refusal shows
                // as a wrong code and not as a timeout.
                code.set_value({});
            } catch (const std::system_error& e) {
                code.set_value(e.code());
            }
        }));
        auto f = code.get_future();
        ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(f.get(), std::errc::resource_deadlock_would_occur);
    }
}

// A queue cycled as the uploads cycle theirs (on every network change and good check) keeps
// the threads and mappings of one activation: the ended workers are joined, not left behind
// with their stacks mapped until the queue goes.
TEST(ConcurrentJobQueue, DeactivateAndActivateAgainKeepsThreadsAndMappingsFlat) {
    constexpr int cycles = 1000;
    for (Backend backend : backends) {
        SCOPED_TRACE(int(backend));
        JobQueue q(State::Started, backend);
        std::atomic<int> runs{0};
        // Begins with deactivate() because the queue enters each cycle started, and leaves it
        // started again. A failed ASSERT returns from this lambda only, which is why the loops
        // below also check HasFatalFailure().
        const auto cycle = [&] {
            q.deactivate();
            q.activate();
            q.start();
            ombi::testing::shared_promise<void> ran;
            ASSERT_TRUE(q.enqueue(tracked_job([&](bool cancelled) {
                if (!cancelled)
                    ++runs;
                // Set after the count is raised, so runs is up to date once the future is ready.
                ran.set_value();
            })));
            ASSERT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
        };
        // A few cycles first: the thread library keeps the stacks of joined threads for the
        // next ones, and the allocator makes its arenas as threads first meet; both are
        // reused after.
        constexpr int warm_up = 20;
        for (int i = 0; i < warm_up && !HasFatalFailure(); ++i)
            cycle();
        const long threads_before = ombi::testing::process_thread_count();
        const long mappings_before = ombi::testing::process_mapping_count();
        for (int i = 0; i < cycles && !HasFatalFailure(); ++i)
            cycle();
        // 20 warm-up cycles and 1000 measured ones make 1020 real runs; a job that ran cancelled
        // would leave the total short.
        EXPECT_EQ(runs.load(), warm_up + cycles);
        // The task thread of the async backend's last job may still be on its way out: the
        // count falls back to where it was.
        EXPECT_TRUE(eventually([&] {
            return ombi::testing::process_thread_count() <= threads_before;
        })) << ombi::testing::process_thread_count()
            << " threads, " << threads_before << " before";
        // Left-behind workers would add two mappings each, 20,000 here; what the allocator
        // still maps as it warms (the sanitizer's quarantine keeps freed blocks a while) stays
        // in the tens.
        EXPECT_LE(ombi::testing::process_mapping_count(), mappings_before + 50)
            << mappings_before << " mappings before";
    }
}
