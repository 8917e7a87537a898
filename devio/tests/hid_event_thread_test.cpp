/*
 * Drives a HidEventThread through start, send, post and stop, and checks both the result each
 * caller gets and which closures ran. Time comes from the fixture's manual clock, so a send can
 * time out only when a test advances it. A gate blocks the event thread inside a closure, which
 * lets a test build up a queue or a late finish in a known order. Tests that need this first wait
 * until the gate is entered, then, if a send is pending, until its sender waits on the clock, and
 * only then advance or open.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "devio/hid/hid_event_thread.h"
#include "devio/runtime/last_error.h"
#include "ombi/platform/clock.h"
#include "ombi/testing/eventually.h"

namespace devio {
namespace {

using ombi::testing::eventually;
using Result = HidEventThread::SendResult;

// Holds the event thread inside a request until the test lets it go.
class gate {
public:
    // Both flags stay set once set, so an open() that comes first lets wait() pass straight
    // through. The condition variable releases the mutex while blocked, which is what lets
    // entered() and open() lock it meanwhile.
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    bool entered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return entered_;
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

// The clock and the counter live in the fixture because they must outlast the threads under test,
// which are locals of the test bodies.
struct HidEventThreadTest : ::testing::Test {
    ombi::platform::manual_clock clock;
    std::atomic<int> cleanups{0};

    // Without a start hook, the start does not wait for the thread to run.
    HidEventThread::Handlers handlers(bool start_hook = true) {
        HidEventThread::Handlers h;
        if (start_hook)
            h.start = [](std::uint32_t&) { return true; };
        // Captures the fixture by pointer, so these handlers must not be called after the test
        // ends.
        h.cleanup = [this] { ++cleanups; };
        return h;
    }
};

TEST_F(HidEventThreadTest, RequestsRunOnTheThreadOnlyWhileItServes) {
    for (const bool start_hook : {true, false}) {
        SCOPED_TRACE(start_hook ? "with a start hook" : "without a start hook");
        // Both passes share one fixture, and each expects exactly one cleanup.
        cleanups = 0;
        HidEventThread events(handlers(start_hook), clock);
        bool ran = false;
        // Before the start nobody can be asked.
        EXPECT_EQ(events.send([&] { ran = true; }), Result::NotRunning);
        EXPECT_FALSE(events.post([&] { ran = true; }));
        EXPECT_FALSE(ran);

        ASSERT_TRUE(events.start());
        EXPECT_TRUE(events.start()); // once only
        // A plain local is enough: send() returns Done only after the closure has run, so the test
        // reads it afterwards.
        std::thread::id where;
        EXPECT_EQ(events.send([&] { where = std::this_thread::get_id(); }), Result::Done);
        // A default id means no thread, so this fails if the closure never wrote its own.
        EXPECT_NE(where, std::thread::id());
        EXPECT_NE(where, std::this_thread::get_id());
        EXPECT_FALSE(events.on_thread());
        bool on_thread = false;
        EXPECT_EQ(events.send([&] { on_thread = events.on_thread(); }), Result::Done);
        EXPECT_TRUE(on_thread);

        // Work and requests keep their order.
        std::vector<int> order;
        std::mutex order_mutex;
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(events.post([&, i] {
                std::lock_guard<std::mutex> lock(order_mutex);
                order.push_back(i);
            }));
        // Also acts as a barrier: once it returns, the five posts ahead of it have run and the
        // order can be read without the lock.
        EXPECT_EQ(events.send([&] {
            std::lock_guard<std::mutex> lock(order_mutex);
            order.push_back(5);
        }),
                  Result::Done);
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));

        // On the thread itself a request runs at once instead of waiting for itself.
        std::atomic<bool> nested{false};
        // The clock is not advanced here, so an inner send that queued itself would hang the test
        // rather than time out.
        EXPECT_EQ(
            events.send([&] { EXPECT_EQ(events.send([&] { nested = true; }), Result::Done); }),
            Result::Done);
        EXPECT_TRUE(nested);

        events.stop();
        EXPECT_EQ(cleanups, 1);
        // A stopped thread is like a destroyed window: the send fails, it is not "shutting down".
        EXPECT_EQ(events.send([&] { ran = true; }), Result::Failed);
        EXPECT_FALSE(events.post([&] { ran = true; }));
        EXPECT_FALSE(ran);
        // Stopping is final, unlike a failed start, which leaves the object ready for another try.
        EXPECT_FALSE(events.start());
        EXPECT_EQ(get_last_error().code(), ShuttingDown);
    }
}

TEST_F(HidEventThreadTest, WorkPostedByTheStartHookRunsOnceItServes) {
    std::vector<int> order;
    std::mutex order_mutex;
    // The hook needs the object, which is built from the handlers, so the pointer is filled in
    // after construction and before start() calls the hook.
    HidEventThread* self = nullptr;
    HidEventThread::Handlers h = handlers();
    // A source that reports at once when subscribed to, from inside the start.
    h.start = [&](std::uint32_t&) {
        EXPECT_TRUE(self->post([&] {
            std::lock_guard<std::mutex> lock(order_mutex);
            order.push_back(1);
        }));
        return true;
    };
    HidEventThread events(h, clock);
    self = &events;
    ASSERT_TRUE(events.start());
    EXPECT_EQ(events.send([&] {
        std::lock_guard<std::mutex> lock(order_mutex);
        order.push_back(2);
    }),
              Result::Done);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(HidEventThreadTest, FailedStartReturnsItsCodeAndCanBeRetried) {
    std::atomic<int> attempts{0};
    std::atomic<bool> stale_ran{false};
    HidEventThread* self = nullptr;
    HidEventThread::Handlers h = handlers();
    h.start = [&](std::uint32_t& sys) {
        sys = 24; // EMFILE, say
        if (attempts == 0)
            self->post([&] { stale_ran = true; }); // what a failed start heard is dropped
        // The first call raises attempts to 1 and returns false; the second raises it to 2 and
        // returns true.
        return ++attempts > 1;
    };
    HidEventThread events(h, clock);
    self = &events;

    // Returns instead of waiting for a start signal that never comes.
    EXPECT_FALSE(events.start());
    EXPECT_EQ(get_last_error().code(), FailedToCreateWindow);
    EXPECT_EQ(get_last_error().sys(), 24u);
    EXPECT_FALSE(events.running());
    // After a failed start the answer is the same as before any start: NotRunning, not Failed.
    EXPECT_EQ(events.send([] {}), Result::NotRunning);

    EXPECT_TRUE(events.start());
    EXPECT_EQ(attempts, 2);
    // Work left over from the first attempt would be ahead of this request, so its return makes
    // the stale_ran check below meaningful.
    EXPECT_EQ(events.send([] {}), Result::Done);
    EXPECT_FALSE(stale_ran);
}

TEST_F(HidEventThreadTest, StartThatThrowsCountsAsFailed) {
    HidEventThread::Handlers h = handlers();
    // An exception leaving a thread's function would terminate the process, so a plain false from
    // start() shows that it was caught.
    h.start = [](std::uint32_t&) -> bool { throw std::runtime_error("no monitor"); };
    HidEventThread events(h, clock);
    EXPECT_FALSE(events.start());
    EXPECT_EQ(get_last_error().code(), FailedToCreateWindow);
}

TEST_F(HidEventThreadTest, SenderGivesUpAfterTheTimeoutAndTheThreadUndoesLateWork) {
    HidEventThread events(handlers(), clock);
    ASSERT_TRUE(events.start());

    gate held;
    std::atomic<bool> undone{false};
    // Starts as the opposite of the expected value, so Failed can only have come from send().
    Result result = Result::Done;
    // send() blocks its caller, so it needs a thread of its own while the test moves the clock.
    // The second closure is the undo step.
    std::thread sender([&] { result = events.send([&] { held.wait(); }, [&] { undone = true; }); });
    ASSERT_TRUE(eventually([&] { return held.entered(); }));
    // Advancing before the sender waits could move the clock before its deadline is set, and the
    // timeout would then not be reached.
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(HidEventThread::request_timeout - std::chrono::milliseconds(1));
    // Not yet: the sender is still waiting.
    ASSERT_TRUE(clock.wait_for_waiters(1));
    // Brings the total to exactly request_timeout, which already counts as expired.
    clock.advance(std::chrono::milliseconds(1));
    sender.join();
    EXPECT_EQ(result, Result::Failed);
    // The request is still held in the gate, so there is nothing finished to undo yet.
    EXPECT_FALSE(undone);

    held.open();
    // The request finished after its sender left: what it made is released.
    EXPECT_TRUE(eventually([&] { return undone.load(); }));
    EXPECT_EQ(events.send([] {}), Result::Done);
}

TEST_F(HidEventThreadTest, QueuedRequestWithdrawnAfterTheTimeoutNeverRuns) {
    HidEventThread events(handlers(), clock);
    ASSERT_TRUE(events.start());

    gate held;
    // Posted rather than sent, so the test thread stays free while the event thread is held and
    // the next request has to queue.
    ASSERT_TRUE(events.post([&] { held.wait(); }));
    ASSERT_TRUE(eventually([&] { return held.entered(); }));

    std::atomic<bool> ran{false};
    std::atomic<bool> undone{false};
    Result result = Result::Done;
    std::thread sender([&] { result = events.send([&] { ran = true; }, [&] { undone = true; }); });
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(HidEventThread::request_timeout);
    sender.join();
    EXPECT_EQ(result, Result::Failed);

    held.open();
    EXPECT_EQ(events.send([] {}), Result::Done); // the thread has passed the withdrawn number
    EXPECT_FALSE(ran);
    // Undo belongs to work that ran; a request withdrawn from the queue made nothing to release.
    EXPECT_FALSE(undone);
}

TEST_F(HidEventThreadTest, UnknownRequestNumbersAreIgnored) {
    HidEventThread events(handlers(), clock);
    ASSERT_TRUE(events.start());
    // No request has been sent yet, so none of these numbers, including both ends of the range,
    // can match one.
    for (std::uint64_t stray :
         {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{77}, ~std::uint64_t{0}})
        events.deliver_request_number(stray);
    std::atomic<int> runs{0};
    EXPECT_EQ(events.send([&] { ++runs; }), Result::Done);
    // A number already carried out does not run again.
    events.deliver_request_number(1);
    EXPECT_EQ(events.send([&] { ++runs; }), Result::Done);
    // One run for each send; a repeated closure would make it 3.
    EXPECT_EQ(runs, 2);
}

TEST_F(HidEventThreadTest, StopRunsWhatWasQueuedBeforeIt) {
    auto events = std::make_unique<HidEventThread>(handlers(), clock);
    ASSERT_TRUE(events->start());
    gate held;
    ASSERT_TRUE(events->post([&] { held.wait(); }));
    ASSERT_TRUE(eventually([&] { return held.entered(); }));

    std::atomic<bool> ran{false};
    Result result = Result::Failed;
    std::thread sender([&] { result = events->send([&] { ran = true; }); });
    // Once the sender waits, its request is queued, so the stop below comes after it.
    ASSERT_TRUE(clock.wait_for_waiters(1));
    // Runs on its own thread because stop() may block until the held closure ends, and this thread
    // must open the gate.
    std::thread stopper([&] { events->stop(); });
    held.open();
    stopper.join();
    sender.join();
    EXPECT_EQ(result, Result::Done);
    EXPECT_TRUE(ran);
    EXPECT_EQ(cleanups, 1);
}

TEST_F(HidEventThreadTest, OwnerReleasedOnItsOwnThreadDoesNotJoinItself) {
    auto events = std::make_unique<HidEventThread>(handlers(), clock);
    ASSERT_TRUE(events->start());
    // The gate keeps the owner alive until the second post is made; after it opens, this pointer
    // must not be used.
    HidEventThread* raw = events.get();
    gate held;
    std::atomic<bool> released{false};
    std::atomic<bool> later_ran{false};
    ASSERT_TRUE(raw->post([&] {
        held.wait();
        // Joining here would make the thread wait for itself. The closure carries on after the
        // object is gone, touching only the test's locals.
        events.reset(); // the destructor runs here, on the event thread
        released = true;
    }));
    // Queued behind the release: it belongs to the gone owner and must not run.
    ASSERT_TRUE(raw->post([&] { later_ran = true; }));
    held.open();
    // The test has no thread to join, so it polls; this also keeps those locals alive until the
    // closure's last write.
    EXPECT_TRUE(eventually([&] { return released.load(); }));
    EXPECT_EQ(cleanups, 1);
    EXPECT_FALSE(later_ran);
}

} // namespace
} // namespace devio
