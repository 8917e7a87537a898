/*
 * Exercises dp_queue and the process-wide background queue with real worker threads and, where
 * delays matter, a clock that moves only when the test advances it. The fixture installs a
 * capturing logger before each test and takes down the background queue and the logger manager
 * afterwards. Jobs report through latches, promises and mutex-guarded vectors, and the test thread
 * waits for those reports before it checks a result. Locals that jobs capture by reference must
 * therefore stay alive until the jobs have reported or the queue has stopped.
 */
#include "ombi/util/dp_queue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "ombi/platform/clock.h"
#include "ombi/platform/kit/logger_mgr.h"
#include "ombi/testing/eventually.h"
#include "ombi/testing/shared_promise.h"
#include "ombi/util/background.h"

using namespace std::chrono_literals;
namespace kit = ombi::platform::kit;
using ombi::platform::clock;
using ombi::platform::manual_clock;
using ombi::testing::eventually;
using ombi::util::dp_queue;

namespace {

// Keeps log lines in memory. Workers write while the test thread reads, so both sides take the
// mutex.
class capture_logger : public kit::logger {
public:
    capture_logger() : kit::logger(kit::LOG_LEVEL_DEVELOPMENT) {}
    void write(const kit::log_entry& entry, const std::string&,
               const std::string& message) override {
        std::lock_guard<std::mutex> l(m);
        lines.push_back({entry.channel, entry.level, entry.function, message});
    }
    struct line {
        std::string channel;
        std::uint32_t level;
        std::string function;
        std::string message;
    };
    // Returns a copy made under the lock, so a caller can walk it while workers go on appending.
    std::vector<line> snapshot() {
        std::lock_guard<std::mutex> l(m);
        return lines;
    }

private:
    std::mutex m;
    std::vector<line> lines;
};

// Routes every log line of the process to one capturing logger for the test's lifetime.
class DpQueue : public ::testing::Test {
protected:
    void SetUp() override {
        kit::global_logger_mgr::reset();
        auto mgr = kit::global_logger_mgr::create(kit::LOG_LEVEL_DEVELOPMENT, 0, "test");
        capture = std::make_shared<capture_logger>();
        mgr->add_default_logger(capture);
    }
    void TearDown() override {
        // The queue goes before the logger manager, so jobs still running can log until their
        // workers have stopped.
        ombi::util::destroy_background_queue();
        kit::global_logger_mgr::reset();
    }
    std::shared_ptr<capture_logger> capture;
    // Outlives the background queue, which TearDown() destroys.
    manual_clock time;
};

// One-shot countdown: it opens when the count reaches zero and stays open, since further arrivals
// only take the count below zero.
struct latch {
    explicit latch(int n) : count(n) {}
    void arrive() {
        std::lock_guard<std::mutex> l(m);
        // Notifying with the lock held keeps a waiter from returning, and ending the latch's life,
        // before notify_all() is done.
        if (--count <= 0)
            cv.notify_all();
    }
    bool wait(std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock<std::mutex> l(m);
        // The predicate is tested before sleeping and after each wake-up, so arrivals that came
        // before the wait count and spurious wake-ups do no harm. False means the limit passed
        // with arrivals still missing.
        return cv.wait_for(l, limit, [&] { return count <= 0; });
    }
    std::mutex m;
    std::condition_variable cv;
    int count;
};

// The names of this process's threads that start with `prefix`.
std::vector<std::string> threads_named(const std::string& prefix) {
    std::vector<std::string> found;
    // Linux keeps one folder per thread here, and its comm file holds the thread's name cut to 15
    // characters. A prefix longer than that would match nothing; "self release-" has 13.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        // A thread may end between the listing and the read; getline then fails and the thread is
        // left out.
        if (std::getline(comm, name) && name.rfind(prefix, 0) == 0)
            found.push_back(name);
    }
    return found;
}

} // namespace

TEST_F(DpQueue, HasAtLeastEightWorkersThatOverlap) {
    auto q = dp_queue::create("overlap");
    EXPECT_GE(q->worker_count(), 8u);
    // hardware_concurrency() may return 0 when the number is unknown; the check above still
    // demands eight then.
    EXPECT_GE(q->worker_count(), std::thread::hardware_concurrency());
    // Eight jobs that each wait for all eight can only finish when they run together.
    latch all(8);
    latch finished(8);
    std::atomic<int> together{0};
    for (int i = 0; i < 8; ++i)
        q->post([&] {
            // With seven workers, the eighth job could not start until one of the others gave up
            // waiting, so fewer than eight would be counted.
            all.arrive();
            if (all.wait())
                ++together;
            finished.arrive();
        });
    ASSERT_TRUE(finished.wait());
    EXPECT_EQ(together.load(), 8);
}

TEST_F(DpQueue, JobsStartInPostingOrder) {
    auto q = dp_queue::create("ordered");
    // Hold all workers but one, so the jobs under test start one after another and their
    // order shows the queue's order rather than a race between workers.
    const int blockers = static_cast<int>(q->worker_count()) - 1;
    ombi::testing::shared_promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    latch busy(blockers);
    // After its wait a blocker uses only its own copy of the future, so it may finish while the
    // test's locals are going away.
    for (int i = 0; i < blockers; ++i)
        q->post([&, released] {
            busy.arrive();
            released.wait();
        });
    // With 8 workers, 7 must be parked before the ten jobs are posted; otherwise two of those jobs
    // could run at once.
    ASSERT_TRUE(busy.wait());
    std::mutex m;
    std::vector<int> order;
    latch done(10);
    for (int i = 0; i < 10; ++i)
        q->post([&, i] {
            {
                std::lock_guard<std::mutex> l(m);
                order.push_back(i);
            }
            done.arrive();
        });
    ASSERT_TRUE(done.wait());
    // Released only after all ten jobs are done, because freed workers would join in and could mix
    // up the order.
    release.set_value();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(DpQueue, JobFailuresAreLoggedAndTheQueueGoesOn) {
    struct row {
        const char* what;
        std::function<void()> job;
        std::string expected_start; // the logged text starts with this
    };
    // The rows cover a standard exception, a call of an empty function, a thrown int and the kit's
    // own exception. The text of bad_function_call differs between standard libraries, so it is
    // asked for rather than spelled out.
    const std::vector<row> rows = {
        {"runtime_error", [] { throw std::runtime_error("X marks the spot"); },
         "X marks the spot\n"},
        {"empty function", std::function<void()>{},
         std::string(std::bad_function_call().what()) + "\n"},
        {"not an exception", [] { throw 42; }, "Caught unknown exception!\n"},
        {"kit exception", [] { OMBI_KIT_THROW(kit::ERROR_INVALID_PARAMETER, "kit says no"); },
         "Error 87: kit says no"},
    };
    auto q = dp_queue::create("failing");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const auto before = capture->snapshot().size();
        q->post(r.job);
        ombi::testing::shared_promise<void> next;
        // This second job shows that the queue still runs work after the failure.
        q->post([&] { next.set_value(); });
        ASSERT_EQ(next.get_future().wait_for(5s), std::future_status::ready);
        // The failing job's line may still be on its way from another worker.
        std::vector<capture_logger::line> lines;
        ASSERT_TRUE(eventually([&] {
            lines = capture->snapshot();
            return lines.size() > before;
        }));
        // Exactly one line: the failure is logged once and the job after it logs nothing.
        ASSERT_EQ(lines.size(), before + 1);
        const auto& line = lines.back();
        EXPECT_EQ(line.channel, "global");
        EXPECT_EQ(line.level, kit::LOG_LEVEL_ERROR);
        EXPECT_NE(line.function.find("dp_queue_job::execute"), std::string::npos);
        EXPECT_EQ(line.message.rfind(r.expected_start, 0), 0u) << line.message;
    }
    // The kit exception carries the place that reported it.
    EXPECT_NE(capture->snapshot().back().message.find("dp_queue.cpp"), std::string::npos);
}

TEST_F(DpQueue, DelayedPostsRunInDueOrderExactlyAfterTheirDelay) {
    const auto t0 = time.now();
    auto q = dp_queue::create("delayed", time);
    std::mutex m;
    std::vector<std::pair<int, clock::duration>> runs;
    auto run_count = [&] {
        std::lock_guard<std::mutex> l(m);
        return runs.size();
    };
    // Microseconds, deliberately not in due order: the posts fall due at 80, 20, 50 and 0 ms,
    // which gives the order 3, 1, 2, 0.
    const std::vector<std::int64_t> delays_us = {80000, 20000, 50000, 0};
    for (std::size_t i = 0; i < delays_us.size(); ++i)
        q->post_after(delays_us[i], [&, i] {
            std::lock_guard<std::mutex> l(m);
            runs.push_back({static_cast<int>(i), time.now() - t0});
        });
    // Step time 10 ms at a time; at each step exactly the posts due by then have run.
    for (auto now = 0ms; now <= 90ms; now += 10ms) {
        SCOPED_TRACE(now.count());
        // The first round leaves the clock alone, so the post with delay 0 has to run without any
        // advance.
        if (now > 0ms)
            time.advance(10ms);
        std::size_t due = 0;
        for (auto delay : delays_us)
            due += std::chrono::microseconds(delay) <= now ? 1 : 0;
        // At 50 ms three posts are due. One that ran early would push the count past that for good
        // and fail here. Waiting before the next advance also lets each job read the exact time it
        // was due.
        ASSERT_TRUE(eventually([&] { return run_count() == due; }));
    }
    std::lock_guard<std::mutex> l(m);
    const std::vector<int> expected_order = {3, 1, 2, 0};
    for (std::size_t k = 0; k < runs.size(); ++k) {
        EXPECT_EQ(runs[k].first, expected_order[k]);
        EXPECT_EQ(runs[k].second,
                  std::chrono::microseconds(delays_us[static_cast<std::size_t>(runs[k].first)]));
    }
}

TEST_F(DpQueue, InvalidDelaysAreRefusedAndNothingRuns) {
    ombi::util::create_background_queue(time);
    std::atomic<int> ran{0};
    // Just below the lowest accepted delay, which is 0, then far below it, then the largest value
    // the type can hold.
    for (std::int64_t delay : {std::int64_t{-1}, std::int64_t{-10000000}, INT64_MAX}) {
        SCOPED_TRACE(delay);
        try {
            ombi::util::post_background_after(delay, [&] { ++ran; });
            ADD_FAILURE() << "accepted";
        } catch (const kit::kit_exception& e) {
            EXPECT_EQ(e.code(), 87u);
        }
    }
    // A post due now: a refused one that had slipped through (due now, or wrapped into the
    // past) would be handed over before it and so would have started once it runs.
    ombi::testing::shared_promise<void> fence;
    ombi::util::post_background_after(0, [&] { fence.set_value(); });
    ASSERT_EQ(fence.get_future().wait_for(10s), std::future_status::ready);
    // The count is final only after the join; a job that had started but not yet counted itself
    // would be missed before it.
    ombi::util::destroy_background_queue(); // joins the workers
    EXPECT_EQ(ran.load(), 0);
}

TEST_F(DpQueue, DestroyingTheQueueDropsScheduledJobs) {
    std::atomic<int> ran{0};
    ombi::util::create_background_queue(time);
    ombi::util::post_background_after(40000, [&] { ++ran; });
    auto q = dp_queue::create("short lived", time);
    q->post_after(40000, [&] { ++ran; });
    // One millisecond short of the 40 ms delay, so both jobs are still pending when their queues
    // go.
    time.advance(39ms);
    ombi::util::destroy_background_queue();
    q.reset(); // both queues have stopped their threads when this returns
    time.advance(1h);
    EXPECT_EQ(ran.load(), 0);
}

TEST_F(DpQueue, BackgroundQueueLifecycle) {
    EXPECT_FALSE(ombi::util::background_queue());
    EXPECT_THROW(ombi::util::post_background([] {}), std::logic_error);
    EXPECT_THROW(ombi::util::post_background_after(0, [] {}), std::logic_error);

    ombi::util::create_background_queue();
    auto first = ombi::util::background_queue();
    ombi::util::create_background_queue();
    EXPECT_EQ(ombi::util::background_queue(), first) << "created once";
    EXPECT_EQ(first->name(), "background");

    ombi::testing::shared_promise<std::string> now, later;
    ombi::util::post_background([&] { now.set_value(kit::current_thread_name()); });
    ombi::util::post_background_after(1000, [&] { later.set_value(kit::current_thread_name()); });
    EXPECT_EQ(now.get_future().get().rfind("background-", 0), 0u);
    EXPECT_EQ(later.get_future().get().rfind("background-", 0), 0u);

    // The local variable first still holds a reference, yet the accessor must come back empty and
    // posting must throw.
    ombi::util::destroy_background_queue();
    EXPECT_FALSE(ombi::util::background_queue());
    EXPECT_THROW(ombi::util::post_background([] {}), std::logic_error);
}

TEST_F(DpQueue, LastReferenceDroppedInsideItsOwnJob) {
    auto q = dp_queue::create("self release");
    ombi::testing::shared_promise<void> done;
    std::shared_ptr<dp_queue> keep = q;
    q.reset();
    // Since C++17 the queue pointer is read before the argument is built, so the call works
    // although the capture empties keep. The job then owns the last reference.
    keep->post([&done, holder = std::move(keep)]() mutable {
        holder.reset(); // the queue is destroyed on its own worker
        // Set after the reset, so it also shows that giving up the queue on its own worker
        // returned instead of waiting for itself.
        done.set_value();
    });
    EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    // Another thread stops the queue; its workers go once it has.
    EXPECT_TRUE(eventually([] { return threads_named("self release-").empty(); }));
}
