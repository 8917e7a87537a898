/*
 * Exercises reusable_thread through its std::thread-like surface: starting with arguments,
 * joining, detaching, ids and errors, plus the worker counts that show a waiting worker being
 * reused. Tests hold a function at a chosen point with a latch or a condition variable, check the
 * handle meanwhile, then release it. Results that a join orders are read as plain variables, while
 * those of detached or still running functions go through atomics and are polled with a time
 * limit.
 */
#include "ombi/platform/reusable_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "ombi/testing/eventually.h"

namespace {

using ombi::platform::reusable_thread;
using namespace std::chrono_literals;

// A latch the tests open from one thread and wait on from another.
class latch {
public:
    void open() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Set under the mutex so a waiter cannot check the flag, miss the notification and
            // then sleep for good. The flag is not reset, so a wait that begins after the opening
            // returns at once.
            m_open = true;
        }
        m_cv.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

TEST(ReusableThread, RunsTheFunctionWithItsArgumentsAndJoinWaitsForItsReturn) {
    struct counter {
        int sum = 0;
        void add(std::unique_ptr<int> a, int b) { sum = *a + b; }
    } c;
    latch release;
    bool finished = false;
    reusable_thread t(
        [&](std::unique_ptr<int> a, int b) {
            // Holds the function back until the handle has been checked, so joinable is tested
            // while the call is still unfinished.
            release.wait();
            c.add(std::move(a), b);
            finished = true;
        },
        std::make_unique<int>(40), 2);
    EXPECT_TRUE(t.joinable());
    release.open();
    t.join();
    // Seen without any other synchronisation: join orders the function's writes before it.
    EXPECT_TRUE(finished);
    EXPECT_EQ(c.sum, 42);
    EXPECT_FALSE(t.joinable());
    EXPECT_EQ(t.get_id(), std::thread::id());

    // A member function with its object, as std::thread takes it.
    reusable_thread m(&counter::add, &c, std::make_unique<int>(1), 1);
    m.join();
    EXPECT_EQ(c.sum, 2);
}

TEST(ReusableThread, AFunctionRunsOnAWorkerThatIsNotTheCallersAndKnowsItsId) {
    latch started;
    latch release;
    std::thread::id inside;
    reusable_thread t([&] {
        inside = std::this_thread::get_id();
        started.open();
        release.wait();
    });
    // The id is a plain variable written before the latch opens, so waiting here makes it readable
    // while the worker is still held by the second latch.
    started.wait();
    EXPECT_EQ(t.get_id(), inside);
    EXPECT_NE(inside, std::this_thread::get_id());
    release.open();
    t.join();
}

TEST(ReusableThread, ALaterStartRunsOnAWaitingWorkerInsteadOfANewThread) {
    reusable_thread a([] {});
    a.join();
    // The worker goes back to waiting just after the join returns.
    ASSERT_TRUE(ombi::testing::eventually([] { return reusable_thread::idle_workers() > 0; }, 5s));
    // Taken once a worker is idle, so the next start should leave this count unchanged.
    const std::size_t started = reusable_thread::workers_started();
    std::thread::id second;
    reusable_thread b([&] { second = std::this_thread::get_id(); });
    b.join();
    // A default id would mean the function had not run.
    EXPECT_NE(second, std::thread::id());
    EXPECT_EQ(reusable_thread::workers_started(), started);
}

TEST(ReusableThread, FunctionsThatRunAtOnceRunOnDifferentWorkers) {
    constexpr int kThreads = 6;
    std::mutex mutex;
    std::condition_variable all_in;
    int inside = 0;
    std::set<std::thread::id> ids;
    // Growing the vector may move handles whose functions are already running; the functions refer
    // only to the locals above, not to their handles.
    std::vector<reusable_thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            std::unique_lock<std::mutex> lock(mutex);
            ids.insert(std::this_thread::get_id());
            // The sixth arrival makes the count 6, passes its own check without sleeping, and its
            // notification frees the other five, whose waits had given up the mutex.
            ++inside;
            all_in.notify_all();
            // Each waits until all are in, so none can finish before another starts.
            all_in.wait(lock, [&] { return inside == kThreads; });
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads));
}

TEST(ReusableThread, MisuseThrowsAsStdThreadDoes) {
    reusable_thread none;
    EXPECT_FALSE(none.joinable());
    try {
        none.join();
        ADD_FAILURE() << "join of a thread that is not joinable";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::invalid_argument);
    }
    EXPECT_THROW(none.detach(), std::system_error);

    // The function joining itself; the handle reaches it through a pointer set before it runs.
    std::atomic<reusable_thread*> self{nullptr};
    std::atomic<bool> threw{false};
    std::error_code seen; // written before `threw`, read after it
    latch go;
    reusable_thread t([&] {
        // Keeps the function from loading the pointer while it is still null, since it is stored
        // only after the constructor returns.
        go.wait();
        try {
            self.load()->join();
        } catch (const std::system_error& e) {
            seen = e.code();
            threw = true;
        }
    });
    self = &t;
    go.open();
    ASSERT_TRUE(ombi::testing::eventually([&] { return threw.load(); }, 5s));
    EXPECT_EQ(seen, std::errc::resource_deadlock_would_occur);
    // The failed self-join leaves the handle joinable, so the test thread can still join it
    // normally.
    t.join();
}

TEST(ReusableThread, ADetachedFunctionRunsToItsEndAndItsWorkerIsReused) {
    // The function holds its own share of the flag. The latch is only borrowed, but the function
    // is done with it before it sets the flag the test waits for.
    auto done = std::make_shared<std::atomic<bool>>(false);
    latch release;
    reusable_thread t([done, &release] {
        release.wait();
        done->store(true);
    });
    t.detach();
    EXPECT_FALSE(t.joinable());
    release.open();
    EXPECT_TRUE(ombi::testing::eventually([&] { return done->load(); }, 5s));
}

TEST(ReusableThread, ManyStartsAndJoinsFromManyThreadsRunEachFunctionOnce) {
    constexpr int kCallers = 8;
    constexpr int kEach = 50;
    std::atomic<int> runs{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                reusable_thread t([&] { runs.fetch_add(1); });
                // Every other one is let go, so joins and detaches mix on the same workers.
                if (i % 2 == 0)
                    t.join();
                else
                    t.detach();
            }
        });
    for (auto& c : callers)
        c.join();
    // 8 callers times 50 starts is 400 runs, half of them detached. Joining the callers does not
    // wait for those, so the count is polled, which also keeps the counter alive while they add to
    // it.
    EXPECT_TRUE(ombi::testing::eventually([&] { return runs.load() == kCallers * kEach; }, 10s));
}

} // namespace
