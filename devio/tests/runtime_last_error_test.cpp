/*
 * Checks how failures turn into an error record kept separately for each thread, and how that
 * record reads back as a code, a message or an exception. Records can wrap a cause, and the tests
 * pin down which questions are answered by the innermost cause and which by the record's own
 * fields. The synchronous calls at the end join both halves: they consume a future and leave its
 * outcome in the calling thread's record. Many cases plant a stale error first, so a field that
 * was not overwritten shows up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "devio/runtime/devio_exception.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/executor_error.h"
#include "devio/runtime/future.h"
#include "devio/runtime/last_error.h"
#include "devio/runtime/shutting_down_future.h"
#include "devio/runtime/sync_call.h"

namespace devio {
namespace {

// Stores a success record, so a failure left by the previous row cannot satisfy the next check.
void clear_last_error() {
    set_last_error(Success, nullptr, 0);
}

// Reads the record's own fields, not those of a cause, and requires that no cause is stored. A
// failure that came from a chain must therefore have been flattened first. A null detail means the
// stored detail must be null too.
void expect_last_error(ErrorCode code, const char* detail, std::uint32_t sys,
                       const std::string& where) {
    ErrorInfo e = get_last_error();
    EXPECT_EQ(e.own_code(), code) << where;
    if (detail)
        EXPECT_STREQ(e.own_detail(), detail) << where;
    else
        EXPECT_EQ(e.own_detail(), nullptr) << where;
    EXPECT_EQ(e.own_sys(), sys) << where;
    EXPECT_FALSE(e.cause()) << where;
}

TEST(ExecutorErrorMapping, StoresTheDeviceCodeOfEachExecutorError) {
    struct row {
        // Kept as an int so that rows can hold values without an enumerator, such as 0 and 17.
        // Those become Failure, with the raw value kept in sys.
        int errc;
        ErrorCode code;
        const char* detail;
        std::uint32_t sys;
    };
    const row rows[] = {
        {1, CaptureExpired, nullptr, 0},
        {2, InvalidExecutor, nullptr, 0},
        {3, JobQueueStopped, nullptr, 0},
        {0, Failure, "unexpected executor_errc value", 0},
        {17, Failure, "unexpected executor_errc value", 17},
    };
    for (const row& r : rows) {
        // Differs from each row in code, detail and sys, so a field left untouched by the mapping
        // fails the check.
        set_last_error(NoResponse, "stale", 5);
        set_last_error_from_executor_error(executor_error(static_cast<executor_errc>(r.errc)));
        expect_last_error(r.code, r.detail, r.sys, "executor_errc " + std::to_string(r.errc));
    }
}

TEST(ErrorMessages, FollowTheRecordText) {
    struct row {
        // Copies the text while the temporary exception still exists; a plain pointer from what()
        // would dangle by the time the loop runs.
        std::string message;
        std::string expected;
    };
    // A null detail and a zero sys are left out of the text. When there is a cause, its text
    // replaces the record's own, so "outer" and sys 1 do not appear. A detail given to
    // future_error replaces the type name, and the code name then comes first.
    const row rows[] = {
        {DevioException(NoResponse, nullptr, 0).what(), "DevioExceptionNoResponse"},
        {DevioException(NoResponse, "no answer", 0).what(), "DevioExceptionNoResponse, no answer"},
        {DevioException(NoResponse, nullptr, 31).what(), "DevioExceptionNoResponse, sys 31"},
        {DevioException(Failure, "x", 4294967295u).what(),
         "DevioExceptionFailure, x, sys 4294967295"},
        {DevioExceptionShuttingDown(nullptr, 0).what(), "DevioExceptionShuttingDown"},
        {DevioException(ErrorInfo(Failure, "outer", 1,
                                  std::make_exception_ptr(std::runtime_error("inner cause"))))
             .what(),
         "DevioExceptioninner cause"},
        {executor_error(executor_errc::capture_expired).what(), "executor_error, capture_expired"},
        {executor_error(executor_errc::job_queue_stopped).what(),
         "executor_error, job_queue_stopped"},
        {executor_error(static_cast<executor_errc>(9)).what(), "executor_error, undefined"},
        {future_error(future_errc::broken_promise).what(), "future_error, broken_promise"},
        {future_error(future_errc::no_state, "devio future not valid").what(),
         "no_state, devio future not valid"},
        {future_error(static_cast<future_errc>(0)).what(), "future_error, undefined"},
    };
    for (const row& r : rows)
        EXPECT_EQ(r.message, r.expected);
}

// The answers come from the end of the cause chain. In the double wrap, the outer Failure leads to
// a Failure with sys 7 and then to NoResponse with sys 31, so the result is NoResponse and 31 and
// the 7 is ignored.
TEST(ErrorInfo, AnswersForTheInnermostCause) {
    struct row {
        const char* name;
        ErrorInfo info;
        ErrorCode code;
        std::uint32_t sys;
        // True only for Success without a cause; a Success that wraps another Success still
        // reports false.
        bool set_result;
    };
    const auto no_response = std::make_exception_ptr(DevioException(NoResponse, nullptr, 31));
    const row rows[] = {
        {"no cause, Success", ErrorInfo(Success, nullptr, 0), Success, 0, true},
        {"no cause, failure", ErrorInfo(NotConnected, "gone", 2), NotConnected, 2, false},
        {"cause NoResponse sys 31", ErrorInfo(Failure, nullptr, 0, no_response), NoResponse, 31,
         false},
        {"cause wrapping a cause",
         ErrorInfo(
             Failure, nullptr, 0,
             std::make_exception_ptr(DevioException(ErrorInfo(Failure, nullptr, 7, no_response)))),
         NoResponse, 31, false},
        {"cause is an executor error",
         ErrorInfo(Failure, nullptr, 0,
                   std::make_exception_ptr(executor_error(executor_errc::capture_expired))),
         CaptureExpired, 0, false},
        {"a Success wrapping a Success cause is still not a success",
         ErrorInfo(Success, nullptr, 0,
                   std::make_exception_ptr(DevioException(Success, nullptr, 0))),
         Success, 0, false},
    };
    for (const row& r : rows) {
        EXPECT_EQ(r.info.code(), r.code) << r.name;
        EXPECT_EQ(r.info.sys(), r.sys) << r.name;
        clear_last_error();
        EXPECT_EQ(r.info.set_last_error(), r.set_result) << r.name;
        expect_last_error(r.code, r.info.detail(), r.sys, r.name);
        // Only the return value is checked here, to show that the exception gives the same answer
        // as the record it carries.
        EXPECT_EQ(DevioException(r.info).set_last_error(), r.set_result) << r.name;
    }
}

// A cause that is neither a device nor an executor error has no code to offer, so asking for one
// rethrows it. The text is still available from a standard exception.
TEST(ErrorInfo, ACauseOfAnotherTypePropagates) {
    ErrorInfo info(Failure, nullptr, 0, std::make_exception_ptr(std::logic_error("foreign")));
    EXPECT_THROW(info.code(), std::logic_error);
    EXPECT_THROW(info.set_last_error(), std::logic_error);
    EXPECT_EQ(info.to_string(), "foreign");
    ErrorInfo odd(Failure, nullptr, 0, std::make_exception_ptr(5));
    // A thrown int has no what(), so even the text request lets it escape.
    EXPECT_THROW(odd.to_string(), int);
}

// Unlike code(), resolving does not insist on reaching the end of the chain. The Success wrapper
// gives way to the record of the device exception, whose runtime_error stays attached as the
// cause. Equal exception pointers mean it is the same exception object, not a copy.
TEST(ErrorInfo, ResolvedKeepsTheCauseOfADevioException) {
    auto inner = std::make_exception_ptr(std::runtime_error("deep"));
    DevioException outer(ErrorInfo(Failure, "outer", 3, inner));
    ErrorInfo resolved = ErrorInfo(Success, nullptr, 0, std::make_exception_ptr(outer)).resolved();
    EXPECT_EQ(resolved.own_code(), Failure);
    EXPECT_STREQ(resolved.own_detail(), "outer");
    EXPECT_EQ(resolved.cause(), inner);
}

TEST(LastError, SettersReturnTheCodeAndEachThreadKeepsItsOwn) {
    EXPECT_EQ(set_last_error(NotConnected), NotConnected);
    expect_last_error(NotConnected, nullptr, 0, "code only");
    EXPECT_EQ(set_last_error(NoResponse, "detail", 9), NoResponse);
    // Built from this thread's current record. That record is left in place and compared again
    // after the other threads are done.
    DevioException e = last_error_exception();
    EXPECT_STREQ(e.what(), "DevioExceptionNoResponse, detail, sys 9");

    std::vector<std::thread> threads;
    // One slot per thread, so the counters need no lock; they are read only after the joins.
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &mismatches] {
            expect_last_error(Success, nullptr, 0, "a new thread starts clean");
            for (int i = 0; i < 1000; ++i) {
                // Threads 0 to 7 store codes 1 to 8 with a changing sys, so a record shared
                // between threads would soon read back with another thread's values.
                set_last_error(static_cast<ErrorCode>(t + 1), nullptr,
                               static_cast<std::uint32_t>(i));
                ErrorInfo mine = get_last_error();
                if (mine.own_code() != t + 1 || mine.own_sys() != static_cast<std::uint32_t>(i))
                    ++mismatches[t];
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(mismatches, std::vector<int>(8, 0));
    // Up to 8 * 1000 writes on other threads must not have touched the record stored here before
    // they started.
    expect_last_error(NoResponse, "detail", 9, "other threads left this one alone");
}

// Both calls report failure through the record instead of throwing: get_sync returns a
// default-constructed value and wait_for_completion returns false. The wrapped row must end as
// NotConnected, "unplugged" and 2, taken from the inner exception.
TEST(SynchronousCalls, ClearTheLastErrorAndLeaveFailuresThere) {
    struct row {
        const char* name;
        std::exception_ptr failure;
        ErrorCode code;
        const char* detail;
        std::uint32_t sys;
    };
    const row rows[] = {
        {"success clears a stale error", nullptr, Success, nullptr, 0},
        {"capture_expired", std::make_exception_ptr(executor_error(executor_errc::capture_expired)),
         CaptureExpired, nullptr, 0},
        {"device exception", std::make_exception_ptr(DevioException(NoResponse, "quiet", 31)),
         NoResponse, "quiet", 31},
        {"wrapped device exception",
         std::make_exception_ptr(DevioException(
             ErrorInfo(Failure, nullptr, 0,
                       std::make_exception_ptr(DevioExceptionNotConnected("unplugged", 2))))),
         NotConnected, "unplugged", 2},
    };
    for (const row& r : rows) {
        set_last_error(InvalidDeviceHandle, "stale", 77);
        std::string value = get_sync(r.failure ? make_exceptional_future<std::string>(r.failure)
                                               : make_ready_future(std::string("payload")));
        EXPECT_EQ(value, r.failure ? "" : "payload") << r.name;
        expect_last_error(r.code, r.detail, r.sys, r.name);

        // Planted again because get_sync has just overwritten the record; otherwise the second
        // check could pass on what the first call left.
        set_last_error(InvalidDeviceHandle, "stale", 77);
        bool ok = wait_for_completion(r.failure ? make_exceptional_future<void>(r.failure)
                                                : make_ready_future());
        EXPECT_EQ(ok, !r.failure) << r.name;
        expect_last_error(r.code, r.detail, r.sys, r.name);
    }
}

// Only device and executor failures are turned into a record. A future without state, a foreign
// exception and a broken promise reach the caller as exceptions.
TEST(SynchronousCalls, LetOtherExceptionsThrough) {
    EXPECT_THROW(get_sync(future<int>()), future_error);
    EXPECT_THROW(
        get_sync(make_exceptional_future<int>(std::make_exception_ptr(std::runtime_error("x")))),
        std::runtime_error);
    // Declared outside the block so it outlives the promise, which is destroyed there without a
    // value and so breaks the future.
    future<std::shared_ptr<int>> broken;
    {
        promise<std::shared_ptr<int>> p;
        broken = p.get_future();
    }
    EXPECT_THROW(get_sync(std::move(broken)), future_error);
}

TEST(ShuttingDownFuture, HoldsACopyOfTheShutdownError) {
    DevioExceptionShuttingDown shutdown("closing", 0);
    // Generic because the two futures have different result types. Catching the derived type
    // checks that the stored copy was not sliced to its base; an exception of another type would
    // escape and fail the test.
    auto check = [](auto f) {
        try {
            f.get();
            ADD_FAILURE() << "no exception";
        } catch (const DevioExceptionShuttingDown& e) {
            EXPECT_STREQ(e.what(), "DevioExceptionShuttingDown, closing");
            EXPECT_EQ(e.info().code(), ShuttingDown);
        }
    };
    check(make_shutting_down_future(shutdown));
    // Uses the same error object a second time, since making the first future must leave it
    // intact.
    check(make_shutting_down_future<std::vector<std::shared_ptr<IDevice>>>(shutdown));
}

} // namespace
} // namespace devio
