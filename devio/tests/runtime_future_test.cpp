/*
 * Tests futures and promises from both ends: what a read gives, when continuations run, and what
 * is logged. A table of small functions builds promises and executors and returns one string
 * through outcome, where a coded error shows as its type and number. Futures copied from one
 * another share a state, whose value can be taken once; then uses up the future it is called on
 * and registers a callback on that state. The later tests look closer at the state: callback
 * order, log lines, timed waits, the count of futures, and the guard words that end the process
 * when overwritten.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "devio/runtime/executor_error.h"
#include "devio/runtime/future.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/job_queue.h"
#include "devio/runtime/weak_executor.h"
#include "ombi/platform/clock.h"
#include "runtime_test_executors.h"
#include "runtime_test_log.h"

namespace devio {
namespace {

using testing::log_capture;
using testing::ptr_text;

// What reading a future gave, as one comparable text.
template <class T>
std::string outcome(future<T>& f) {
    try {
        // A future<void> has no value to print, so the branch has to be chosen at compile time;
        // streaming f.get() would not compile for it.
        if constexpr (std::is_void_v<T>) {
            f.get();
            return "value";
        } else {
            std::ostringstream out;
            out << "value " << f.get();
            return out.str();
        }
    } catch (const future_error& e) {
        // Coded errors are caught ahead of std::exception, so the text carries the number the
        // table expects instead of what().
        return "future_error " + std::to_string(static_cast<int>(e.code()));
    } catch (const executor_error& e) {
        return "executor_error " + std::to_string(static_cast<int>(e.code()));
    } catch (const std::exception& e) {
        return std::string("exception ") + e.what();
    } catch (...) {
        return "unknown";
    }
}

template <class T>
std::string outcome(future<T>&& f) {
    // Inside this function f is an lvalue, so the call goes to the overload above and not back
    // here. This form lets a case pass a temporary.
    return outcome(f);
}

struct future_case {
    const char* name;
    std::function<std::string()> run;
    std::string expected;
};

class FutureCases : public ::testing::TestWithParam<future_case> {};

TEST_P(FutureCases, GiveTheExpectedOutcome) {
    const future_case& c = GetParam();
    EXPECT_EQ(c.run(), c.expected) << c.name;
}

// Codes seen in the expected texts: future_error 1 is a broken promise, 2 a value already
// retrieved, 4 a future without state; executor_error 1 is a lost owner, 2 no implementation, 3 a
// stopped queue.
const future_case kFutureCases[] = {
    {"read once", [] { return outcome(make_ready_future(7)); }, "value 7"},
    {"read twice: the second read finds no state",
     [] {
         auto f = make_ready_future(7);
         f.get();
         return outcome(f);
     },
     "future_error 4"},
    {"read after ignore finds no state",
     [] {
         auto f = make_ready_future(7);
         f.ignore();
         return outcome(f);
     },
     "future_error 4"},
    {"default-constructed future finds no state", [] { return outcome(future<int>()); },
     "future_error 4"},
    {"a copy read after the original finds the value already retrieved",
     [] {
         promise<std::string> p;
         auto f = p.get_future();
         auto copy = f;
         p.set_value("once");
         // Two different failures meet here: f has let go of its state after the read, while copy
         // still has it but finds the value taken, hence 2 and not the 4 a second read of f would
         // give.
         const std::string first = outcome(f);
         return first + "; " + outcome(copy);
     },
     "value once; future_error 2"},
    {"the original read after a copy finds the value already retrieved",
     [] {
         auto f = make_ready_future(std::string("once"));
         future<std::string> copy;
         copy = f;
         const std::string first = outcome(copy);
         return first + "; " + outcome(f);
     },
     "value once; future_error 2"},
    {"a continuation of a copy whose value was read fails with already retrieved",
     [] {
         auto f = make_ready_future(std::string("once"));
         auto copy = f;
         f.get();
         // then accepts the copy because it still has a state; the missing value shows only in the
         // future that then returned.
         return outcome(copy.set_executor(immediate_executor())
                            .then([](future<std::string> a) { return a.get(); }, "late copy"));
     },
     "future_error 2"},
    {"an exception is taken once as well",
     [] {
         auto f = make_exceptional_future<int>(std::make_exception_ptr(std::runtime_error("e")));
         auto copy = f;
         const std::string first = outcome(f);
         return first + "; " + outcome(copy);
     },
     "exception e; future_error 2"},
    {"value set from another thread is waited for",
     [] {
         promise<std::string> p;
         auto f = p.get_future();
         std::thread t([&] {
             std::this_thread::sleep_for(std::chrono::milliseconds(5));
             p.set_value("late");
         });
         std::string r = outcome(f);
         t.join();
         return r;
     },
     "value late"},
    {"broken promise",
     [] {
         // Declared outside the block so that it outlives the promise, whose destruction without a
         // value completes the state with code 1.
         future<int> f;
         {
             promise<int> p;
             f = p.get_future();
         }
         return outcome(f);
     },
     "future_error 1"},
    {"pending continuation sees the broken promise",
     [] {
         future<int> chained;
         {
             promise<int> p;
             // When the promise dies, f.get() throws inside the continuation, the addition is
             // skipped, and the same error ends in chained.
             chained = p.get_future()
                           .set_executor(immediate_executor())
                           .then([](future<int> f) { return f.get() + 1; }, "read");
         }
         return outcome(chained);
     },
     "future_error 1"},
    {"promise completed twice keeps the first value",
     [] {
         promise<int> p;
         auto f = p.get_future();
         p.set_value(1);
         std::string second;
         try {
             // The second call throws and leaves the state as it was, so the reader still gets 1.
             p.set_value(2);
         } catch (const future_error& e) {
             second = std::string(e.what()) + "; ";
         }
         return second + outcome(f);
     },
     "future_error, promise_already_satisfied; value 1"},
    {"continued once: value passes through",
     [] {
         return outcome(make_ready_future(20)
                            .set_executor(immediate_executor())
                            .then([](future<int> f) { return f.get() * 2 + 2; }, "double"));
     },
     "value 42"},
    {"continuation returning nothing gives future<void>",
     [] {
         return outcome(make_ready_future(1)
                            .set_executor(immediate_executor())
                            .then([](future<int> f) { f.get(); }, "drop"));
     },
     "value"},
    {"continued twice: the second then finds no state",
     [] {
         auto f = make_ready_future(1);
         f.set_executor(immediate_executor());
         auto first = f.then([](future<int> a) { return a.get(); }, "first");
         first.ignore();
         try {
             // then throws here at the call, not through a returned future, because f gave its
             // state away to the first continuation.
             f.then([](future<int> a) { return a.get(); }, "second").ignore();
         } catch (const future_error& e) {
             return std::string(e.what());
         }
         return std::string("second then accepted");
     },
     "no_state, devio future not valid"},
    {"continuation that throws ends in its result",
     [] {
         return outcome(
             make_ready_future(1)
                 .set_executor(immediate_executor())
                 .then([](future<int>) -> int { throw std::runtime_error("boom"); }, "throws"));
     },
     "exception boom"},
    {"an exception passes along the chain until a continuation reads it",
     [] {
         auto first =
             make_ready_future(1)
                 .set_executor(immediate_executor())
                 .then([](future<int>) -> int { throw std::runtime_error("first"); }, "throws");
         // first ends with the exception, which this second continuation meets in f.get(); the
         // throw skips the addition and ends in second.
         auto second = first.set_executor(immediate_executor())
                           .then([](future<int> f) { return f.get() + 1; }, "reads");
         return outcome(second);
     },
     "exception first"},
    {"continuation returning a future takes its value",
     [] {
         auto inner = std::make_shared<promise<int>>();
         // The returned future is unwrapped: chained is a future<int>, not a future of a future,
         // and it stays pending after the continuation has finished until inner gets its 5.
         auto chained =
             make_ready_future(0)
                 .set_executor(immediate_executor())
                 .then([inner](future<int>) { return inner->get_future(); }, "returns a future");
         inner->set_value(5);
         return outcome(chained);
     },
     "value 5"},
    {"continuation returning a future that later fails fails with that exception",
     [] {
         auto inner = std::make_shared<promise<int>>();
         auto chained =
             make_ready_future(0)
                 .set_executor(immediate_executor())
                 .then([inner](future<int>) { return inner->get_future(); }, "returns a future");
         // The continuation itself succeeded, but chained takes on how the inner future ends, so
         // the later exception becomes its own.
         inner->set_exception(std::make_exception_ptr(std::runtime_error("inner failed")));
         inner.reset();
         return outcome(chained);
     },
     "exception inner failed"},
    {"continuation with an empty executor runs on the default pool",
     [] {
         return outcome(make_ready_future(1)
                            .set_executor(executor())
                            .then([](future<int> f) { return f.get(); }, "pool"));
     },
     "value 1"},
    {"continuation on an executor without implementation",
     [] {
         auto owner = std::make_shared<int>(0);
         // This executor is not empty itself, so the pool does not step in; its inner executor has
         // no implementation and fails the job, giving code 2.
         weak_executor over_nothing(executor(), owner);
         return outcome(make_ready_future(1)
                            .set_executor(over_nothing)
                            .then([](future<int> f) { return f.get(); }, "nowhere"));
     },
     "executor_error 2"},
    {"continuation on a stopped job queue",
     [] {
         job_queue q("stopped queue", job_queue::blocking, 1);
         q.stop();
         return outcome(make_ready_future(1).set_executor(q).then(
             [](future<int> f) { return f.get(); }, "late"));
     },
     "executor_error 3"},
    {"continuation on a weak executor whose owner has gone",
     [] {
         auto owner = std::make_shared<int>(0);
         weak_executor weak(immediate_executor(), owner);
         owner.reset();
         return outcome(make_ready_future(1).set_executor(weak).then(
             [](future<int> f) { return f.get(); }, "gone"));
     },
     "executor_error 1"},
    {"weak owner destroyed before the antecedent completes",
     [] {
         auto owner = std::make_shared<int>(0);
         promise<int> p;
         bool ran = false;
         auto chained = p.get_future()
                            .set_executor(immediate_executor())
                            .set_weak_owner(owner)
                            .then(
                                [&ran](future<int> f) {
                                    ran = true;
                                    return f.get();
                                },
                                "owned");
         // The owner goes while the continuation still waits for p. When p completes, the function
         // is not called, yet chained still has to complete, here with code 1, or its reader would
         // block.
         owner.reset();
         p.set_value(3);
         return outcome(chained) + (ran ? " ran" : " not run");
     },
     "executor_error 1 not run"},
    {"weak owner alive: the continuation runs",
     [] {
         auto owner = std::make_shared<int>(0);
         return outcome(make_ready_future(3)
                            .set_executor(immediate_executor())
                            .set_weak_owner(owner)
                            .then([](future<int> f) { return f.get(); }, "owned"));
     },
     "value 3"},
    {"shared future: two reads rethrow the same exception",
     [] {
         promise<void> p;
         shared_future<void> s = p.get_future().share();
         p.set_exception(std::make_exception_ptr(std::runtime_error("once")));
         std::string r;
         const void* first = nullptr;
         for (int i = 0; i < 2; ++i) {
             try {
                 s.get();
             } catch (const std::runtime_error& e) {
                 if (i == 0)
                     first = &e;
                 // The second read compares the address of the caught exception with that of the
                 // first; a match means the stored object is rethrown and not a copy, giving
                 // "once;once same;".
                 r += std::string(e.what()) + (i == 1 && first == &e ? " same" : "") + ";";
             }
         }
         return r;
     },
     "once;once same;"},
    {"shared future: copies read the value any number of times",
     [] {
         promise<void> p;
         shared_future<void> s = p.get_future().share();
         shared_future<void> copy = s;
         p.set_value();
         // Three reads across two copies, after which both must still be valid: reading a shared
         // future takes nothing out of the state.
         s.get();
         s.get();
         copy.get();
         return std::string(s.valid() && copy.valid() ? "valid" : "consumed");
     },
     "valid"},
    {"share consumes the future",
     [] {
         auto f = make_ready_future();
         f.share();
         return outcome(f);
     },
     "future_error 4"},
    {"make_exceptional_future",
     [] {
         return outcome(
             make_exceptional_future<int>(std::make_exception_ptr(std::runtime_error("made"))));
     },
     "exception made"},
    {"async on the immediate executor",
     [] {
         return outcome(immediate_executor().async([] { return std::string("done"); }, "async"));
     },
     "value done"},
    {"async on an executor without implementation",
     [] { return outcome(executor().async([] { return 1; }, "async")); }, "executor_error 2"},
    {"async whose callable throws",
     [] {
         return outcome(immediate_executor().async(
             []() -> int { throw std::runtime_error("async boom"); }, "async"));
     },
     "exception async boom"},
};

INSTANTIATE_TEST_SUITE_P(Futures, FutureCases, ::testing::ValuesIn(kFutureCases),
                         [](const ::testing::TestParamInfo<future_case>& info) {
                             // googletest accepts only letters, digits and underscores in a
                             // parameter name and needs each to be unique, so other characters
                             // become '_': "read once" turns into "read_once". Names in the table
                             // must differ by more than punctuation.
                             std::string n;
                             for (const char* p = info.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

TEST(FutureContinuation, OnAReadyFutureWithTheImmediateExecutorRunsBeforeThenReturns) {
    bool ran = false;
    auto f = make_ready_future(1)
                 .set_executor(immediate_executor())
                 .then(
                     [&ran](future<int> a) {
                         ran = true;
                         a.ignore();
                     },
                     "now");
    EXPECT_TRUE(ran);
    f.get();
}

TEST(FutureContinuation, WithoutExecutorRunsOnTheDefaultPool) {
    auto name = make_ready_future(1)
                    .then(
                        [](future<int> a) {
                            a.ignore();
                            char buffer[16] = {};
                            // A thread name holds at most 15 characters and a terminating zero, so
                            // the 16 characters of "devio threadpool" are cut by one; the
                            // comparison cuts its side the same way.
                            pthread_getname_np(pthread_self(), buffer, sizeof buffer);
                            return std::string(buffer);
                        },
                        "pool")
                    .get();
    EXPECT_EQ(name, std::string("devio threadpool").substr(0, 15));
}

TEST(FutureContinuation, CallbacksOfCopiesAreSubmittedInRegistrationOrder) {
    auto held = std::make_shared<testing::held_impl>();
    executor ex(held);
    promise<int> p;
    future<int> a = p.get_future();
    // a and b share one state but are separate futures, so each may take one continuation.
    future<int> b = a;
    std::vector<std::string> order;
    auto ra = a.set_executor(ex).then(
        [&order](future<int> f) {
            order.push_back("a");
            f.ignore();
        },
        "a");
    auto rb = b.set_executor(ex).then(
        [&order](future<int> f) {
            order.push_back("b");
            f.ignore();
        },
        "b");
    p.set_value(1);
    // Both callbacks were handed over by set_value, though neither has run yet; held runs them in
    // the order they arrived.
    ASSERT_EQ(held->size(), 2u);
    held->run_all();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
    ra.get();
    rb.get();
}

TEST(FutureContinuation, ASecondThenRegistersNothing) {
    auto held = std::make_shared<testing::held_impl>();
    promise<int> p;
    auto f = p.get_future();
    f.set_executor(executor(held));
    auto first = f.then([](future<int> a) { return a.get(); }, "first");
    EXPECT_THROW(f.then([](future<int> a) { return a.get(); }, "second"), future_error);
    p.set_value(1);
    // One job only: had the refused then left a callback behind, set_value would have submitted
    // two.
    EXPECT_EQ(held->size(), 1u);
    held->run_all();
    EXPECT_EQ(first.get(), 1);
}

TEST(FutureLog, AResultNobodyReadIsReportedOnce) {
    log_capture log;
    const void* state = nullptr;
    {
        promise<int> p;
        auto f = p.get_future();
        // Only the address is kept, to find the state in the log line; the pointer is not followed
        // after the block ends.
        state = f.shared_state().get();
        p.set_value(1);
        // A second future on the same state, also unread; the report still comes once for the
        // state, not once for each future.
        future<int> copy = f;
    }
    EXPECT_EQ(log.count(0, "future " + ptr_text(state) + " unobserved"), 1);
}

// The default stays (the shared pool), but landing there by omission is told; a continuation
// that names its executor is not.
TEST(FutureLog, AContinuationThatNamesNoExecutorIsReported) {
    log_capture log;
    auto unnamed = make_ready_future(1);
    const void* state = unnamed.shared_state().get();
    EXPECT_EQ(unnamed.then([](future<int> a) { return a.get(); }, "unnamed").get(), 1);
    EXPECT_EQ(log.count(1, "future " + ptr_text(state) +
                               " add_callback, continuation (unnamed) names no executor: it "
                               "runs on the devio threadpool"),
              1);

    auto named = make_ready_future(2);
    named.set_executor(immediate_executor());
    EXPECT_EQ(named.then([](future<int> a) { return a.get(); }, "named").get(), 2);
    // Still the one line from the unnamed continuation; the named one added none.
    EXPECT_EQ(log.count_containing("names no executor"), 1);
}

TEST(FutureLog, ReadOrIgnoredResultsAreNotReported) {
    log_capture log;
    make_ready_future(1).get();
    make_ready_future(2).ignore();
    EXPECT_EQ(log.count_containing("unobserved"), 0);
}

TEST(FutureLog, AFutureDestroyedDuringUnwindingCountsAsObserved) {
    log_capture log;
    const void* state = nullptr;
    try {
        auto f = make_ready_future(1);
        state = f.shared_state().get();
        // f is unread when the throw destroys it. Its reader did not get the chance, so the state
        // is noted at level 2 instead of being reported as unobserved at level 0.
        throw std::runtime_error("unwind");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(log.count(2, "future " + ptr_text(state) +
                               " considered observed due to destruction by exception"),
              1);
    EXPECT_EQ(log.count_containing("unobserved"), 0);
}

TEST(FutureLog, ReportFutureErrLogsBeforeThrowing) {
    log_capture log;
    future<int> f;
    EXPECT_THROW(f.get(), future_error);
    // The line is written although the exception is caught, so a swallowed error still leaves a
    // trace with its code.
    EXPECT_EQ(log.count(0, "report_future_err: 4, devio future not valid"), 1);
}

TEST(FutureLog, SetExceptionDescribesTheException) {
    log_capture log;
    promise<int> p;
    auto f = p.get_future();
    const void* state = f.shared_state().get();
    p.set_exception(std::make_exception_ptr(std::runtime_error("why")));
    EXPECT_EQ(f.shared_state()->exception_text(), "std::runtime_error, why");
    EXPECT_EQ(log.count(2, "future " + ptr_text(state) + " set_exception std::runtime_error, why"),
              1);

    promise<int> q;
    auto g = q.get_future();
    // An int has no what(), so the log line ends after set_exception and the text falls back to a
    // fixed phrase.
    q.set_exception(std::make_exception_ptr(42));
    EXPECT_EQ(g.shared_state()->exception_text(), "not std::exception");
    EXPECT_EQ(log.count(2, "future " + ptr_text(g.shared_state().get()) + " set_exception"), 1);
    f.ignore();
    g.ignore();
}

TEST(FutureLog, WaitsOfTwentyMillisecondsOrMoreAreLoggedAndReadyStatesAreNot) {
    {
        log_capture log;
        make_ready_future(1).get();
        EXPECT_EQ(log.count_containing("milliseconds for completion"), 0);
    }
    struct row {
        std::chrono::milliseconds wait;
        int lines;
    };
    // Twenty is the first value that logs: 19 gives no line, 20 and 40 give one each.
    const row rows[] = {{std::chrono::milliseconds(19), 0},
                        {std::chrono::milliseconds(20), 1},
                        {std::chrono::milliseconds(40), 1}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.wait.count());
        log_capture log;
        // A clock moved by hand makes the measured wait exactly r.wait, so a slow machine cannot
        // push the 19 millisecond row over the limit.
        ombi::platform::manual_clock clock;
        promise<int> p(clock);
        auto f = p.get_future();
        std::thread t([&] {
            // The reader waits on the clock; its wait then "takes" r.wait.
            ASSERT_TRUE(clock.wait_for_waiters(1));
            // Moved only once the reader is waiting; an earlier advance would pass before the wait
            // begins and not be counted.
            clock.advance(r.wait);
            p.set_value(1);
        });
        EXPECT_EQ(f.get(), 1);
        t.join();
        EXPECT_EQ(log.count(2, "future " + ptr_text(f.shared_state().get()) + " waited " +
                                   std::to_string(r.wait.count()) +
                                   " milliseconds for completion (delay)"),
                  r.lines);
    }
}

TEST(FutureLog, AThrowingCallbackIsSwallowedAndTheNextStillRuns) {
    log_capture log;
    auto state = std::make_shared<future_shared_state<void>>();
    int second = 0;
    state->add_callback([] { throw std::runtime_error("callback"); }, job::make_invoker(), "first",
                        immediate_executor(), false, {});
    state->add_callback([&second] { ++second; }, job::make_invoker(), "second",
                        immediate_executor(), false, {});
    // Runs both callbacks here on the caller. The first throws, which is logged; set_value goes on
    // to the second and returns normally, so one failing continuation cannot starve the next.
    state->set_value();
    EXPECT_EQ(second, 1);
    EXPECT_EQ(log.count(0, "packaged continuation threw exception"), 1);
    EXPECT_EQ(
        log.count(2, "future " + ptr_text(state.get()) + " make_ready, enter callback (second)"),
        1);
}

TEST(FutureCount, FollowsCopiesAssignmentsAndContinuations) {
    promise<int> p;
    auto f = p.get_future();
    auto& state = *f.shared_state();
    EXPECT_EQ(state.future_count(), 1);
    {
        future<int> copy = f;
        future<int> moved = std::move(copy);
        // f, copy and moved make three: copy is still counted after being moved from, and the
        // promise is not counted at all.
        EXPECT_EQ(state.future_count(), 3);
        future<int> other = make_ready_future(9);
        other = f;
        EXPECT_EQ(state.future_count(), 4);
        other.ignore();
    }
    EXPECT_EQ(state.future_count(), 1);
    auto chained =
        f.set_executor(immediate_executor()).then([](future<int> a) { return a.get(); }, "count");
    // then has taken f out of use, but it is still counted, along with the future kept for the
    // waiting continuation.
    EXPECT_EQ(state.future_count(), 2);
    p.set_value(1);
    // The continuation ran inside set_value and its argument is gone, which leaves f.
    EXPECT_EQ(state.future_count(), 1);
    chained.get();
}

using FutureGuardDeathTest = ::testing::Test;

// The dying process has no log file; its runtime lines go to the standard error stream,
// where the death test looks for the reason the process ended.
void runtime_lines_to_stderr() {
    runtime_log::set_observer(
        [](std::uint32_t level, const char* function, const std::string& text) {
            // Level, function and text are joined here in the form that kHeapCorruptionLine
            // expects; function may be null and then prints as nothing.
            std::fprintf(stderr, "%u %s: %s\n", level, function ? function : "", text.c_str());
        });
}

const char* const kHeapCorruptionLine =
    "0 devio::future_shared_state_void::detect_memory_overwrite: Detected heap corruption";

TEST_F(FutureGuardDeathTest, AStrayWriteOverAStateEndsTheProcess) {
    // The threadsafe style starts the test program afresh for the child instead of continuing from
    // a plain fork, so threads left by earlier tests, such as pool workers, do not matter.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The body runs in a child process, so the damage and the abort stay there. Both must match:
    // the SIGABRT and the line on standard error.
    EXPECT_EXIT(
        {
            runtime_lines_to_stderr();
            promise<int> p;
            auto f = p.get_future();
            // Overwrite the state's first guard word, as a buffer overrun before it would.
            reinterpret_cast<std::uint32_t*>(f.shared_state().get())[0] = 0;
            future<int> copy = f;
        },
        ::testing::KilledBySignal(SIGABRT), kHeapCorruptionLine);
}

TEST_F(FutureGuardDeathTest, AnOverwrittenEndGuardIsDetectedOnCompletion) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Here the second word is overwritten and no copy is made, so the state has to be checked on
    // completion too, not just when a future is copied.
    EXPECT_EXIT(
        {
            runtime_lines_to_stderr();
            promise<int> p;
            auto f = p.get_future();
            auto* words = reinterpret_cast<std::uint32_t*>(f.shared_state().get());
            words[1] = 0;
            p.set_value(1);
        },
        ::testing::KilledBySignal(SIGABRT), kHeapCorruptionLine);
}

} // namespace
} // namespace devio
