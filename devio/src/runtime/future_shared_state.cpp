/*
 * Holds the state that a promise and its futures share: readiness, a stored exception, waiting
 * threads and pending continuations. Completion takes the mutex, stores the outcome, sets ready_,
 * and then wakes waiters and submits continuations with the mutex released. A continuation added
 * later sees ready_ and is submitted straight away by the thread adding it. The state also counts
 * its futures and logs an outcome nobody looked at, and guard words reveal overwritten or
 * destroyed objects.
 */
#include "devio/runtime/future_shared_state.h"

#include <cxxabi.h>

#include <chrono>
#include <cstdlib>
#include <typeinfo>

#include "devio/runtime/executor_error.h"
#include "devio/runtime/future_error.h"
#include "devio/runtime/job_queue.h"
#include "runtime_log.h"

namespace devio {
namespace {

// In a live object guard_ holds a, b, freed, a and end_guard_ holds b. The check compares slot 0
// with slot 3 and slot 1 with end_guard_, so it needs no constants of its own.
constexpr std::uint32_t guard_a = 0x12344321;
constexpr std::uint32_t guard_b = 0xABCDDCBA;
constexpr std::uint32_t guard_freed = 0xDEADBEEF;

std::string demangled(const std::type_info& type) {
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string text = (status == 0 && name) ? name : type.name();
    // __cxa_demangle allocates its result with malloc, so it is released with free, which accepts
    // the null pointer of a failed call.
    std::free(name);
    return text;
}

} // namespace

future_shared_state_void::future_shared_state_void(ombi::platform::clock& clock)
    : guard_{guard_a, guard_b, guard_freed, guard_a}, clock_(clock), end_guard_(guard_b) {}

future_shared_state_void::~future_shared_state_void() {
    detect_memory_overwrite();
    // Any later use of this memory then fails the guard check.
    guard_[3] = guard_[2];
    end_guard_ = guard_[2];
}

void future_shared_state_void::detect_memory_overwrite() const {
    // Read through volatile so the check is not folded away against the constructor.
    const volatile std::uint32_t* g = guard_;
    const volatile std::uint32_t* end = &end_guard_;
    if (g[0] == g[3] && g[1] == *end)
        return;
    DEVIO_RT_LOG(0, "devio::future_shared_state_void::detect_memory_overwrite",
                 "Detected heap corruption");
    // abort() runs no destructors or exit handlers, so the log is shut down explicitly first.
    xlog_shutdown();
    std::abort();
}

// Exceptions stop here, so one failing submission neither keeps later callbacks from running nor
// reaches the thread that completes the future.
void future_shared_state_void::run_callback(const callback_type& callback,
                                            const char* function) const {
    try {
        callback();
    } catch (...) {
        DEVIO_RT_LOG(0, function, "packaged continuation threw exception");
    }
}

// Registers a continuation, which is submitted to its executor exactly once: by
// finish_completion() if the state is still pending, or by this call if it is already ready. With
// weak set and an invoker given, the work runs only while owner is still alive.
void future_shared_state_void::add_callback(callback_type callback,
                                            std::shared_ptr<job::invoker> inv, std::string label,
                                            executor ex, bool weak, std::weak_ptr<void> owner) {
    if (weak && inv) {
        // take() moves the present wrapper into a separate invoker, so the new wrapper can call it
        // after the owner check. Capturing inv itself would make the wrapper call itself without
        // end.
        std::shared_ptr<job::invoker> previous = inv->take();
        inv->set_wrapper(
            [owner, previous](std::function<void()> work) {
                // The locked pointer stays in scope across invoke(), so the owner cannot be
                // destroyed while the work runs.
                std::shared_ptr<void> alive = owner.lock();
                if (!alive)
                    throw executor_error(executor_errc::capture_expired);
                previous->invoke(work);
            },
            "future_weakref");
    }
    if (!ex.valid()) {
        // Still the default, but every continuation of the library names where it runs: one
        // that lands on the shared pool by omission is worth a line.
        DEVIO_RT_LOG(1, "devio::future_shared_state_void::add_callback",
                     "future %p add_callback, continuation (%s) names no executor: it runs "
                     "on the devio threadpool",
                     static_cast<const void*>(this), label.c_str());
        ex = default_thread_pool();
    }

    callback_type submit = [callback = std::move(callback), ex, label, inv]() {
        // Captures are const inside a non-mutable lambda and run_job() is not a const method,
        // hence the copy.
        executor target = ex;
        target.run_job(job(callback, inv, label));
    };

    detect_memory_overwrite();
    {
        // Testing ready_ and appending under one lock closes the gap in which completion could
        // swap out the list just before this entry is added, leaving it never run.
        std::unique_lock<std::mutex> lock(mutex_);
        if (!ready_) {
            callbacks_.emplace_back(std::move(submit), label);
            return;
        }
    }
    DEVIO_RT_LOG(2, "devio::future_shared_state_void::add_callback",
                 "future %p add_callback, already ready so executing it (%s)",
                 static_cast<const void*>(this), label.c_str());
    // Runs after the lock is released, because an immediate executor executes the continuation
    // right here and it may call back into this state, whose mutex is not recursive.
    run_callback(submit, "devio::future_shared_state_void::add_callback");
    DEVIO_RT_LOG(2, "devio::future_shared_state_void::add_callback",
                 "future %p add_callback, done executing callback (%s)",
                 static_cast<const void*>(this), label.c_str());
}

// Returns with the mutex held, so the caller can store its outcome before passing the same lock to
// finish_completion(). A second completion throws promise_already_satisfied before anything is
// changed.
std::unique_lock<std::mutex> future_shared_state_void::begin_completion() {
    detect_memory_overwrite();
    std::unique_lock<std::mutex> lock(mutex_);
    if (ready_) {
        lock.unlock();
        throw future_error(future_errc::promise_already_satisfied);
    }
    return lock;
}

// Expects the lock from begin_completion() and releases it. The callbacks then run on the
// completing thread in the order they were added.
void future_shared_state_void::finish_completion(std::unique_lock<std::mutex>& lock) {
    ready_ = true;
    std::vector<std::pair<callback_type, std::string>> pending;
    // Emptying the list under the lock gives this thread sole hold of the entries, so they can be
    // run without the mutex.
    pending.swap(callbacks_);
    lock.unlock();
    cv_.notify_all();
    for (const auto& entry : pending) {
        DEVIO_RT_LOG(2, "devio::future_shared_state_void::make_ready",
                     "future %p make_ready, enter callback (%s)", static_cast<const void*>(this),
                     entry.second.c_str());
        run_callback(entry.first, "devio::future_shared_state_void::make_ready");
        DEVIO_RT_LOG(2, "devio::future_shared_state_void::make_ready",
                     "future %p make_ready, exit callback (%s)", static_cast<const void*>(this),
                     entry.second.c_str());
    }
}

void future_shared_state_void::make_ready() {
    auto lock = begin_completion();
    finish_completion(lock);
}

void future_shared_state_void::complete_with_exception(std::exception_ptr e, std::string text) {
    auto lock = begin_completion();
    // Both fields are written before ready_ is set and under the same lock, so whoever sees ready_
    // also sees the exception.
    exception_ = std::move(e);
    exception_text_ = std::move(text);
    finish_completion(lock);
}

// Needs a non-null pointer, as rethrowing a null one is undefined. The exception is thrown here
// only to read its type and message: a std::runtime_error with message "x" is recorded as
// "std::runtime_error, x".
void future_shared_state_void::set_exception(std::exception_ptr e) {
    std::string text;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        // typeid on a reference to a polymorphic class gives the dynamic type, so the text names
        // the derived class and not std::exception.
        text = demangled(typeid(ex));
        if (const char* what = ex.what()) {
            text += ", ";
            text += what;
        }
        DEVIO_RT_LOG(2, "devio::future_shared_state_void::set_exception",
                     "future %p set_exception %s", static_cast<const void*>(this), text.c_str());
    } catch (...) {
        text = "not std::exception";
        DEVIO_RT_LOG(2, "devio::future_shared_state_void::set_exception", "future %p set_exception",
                     static_cast<const void*>(this));
    }
    complete_with_exception(std::move(e), std::move(text));
}

void future_shared_state_void::wait() {
    const auto start = clock_.now();
    std::unique_lock<std::mutex> lock(mutex_);
    if (ready_)
        return;
    // The largest time point means no deadline, and the predicate guards against spurious
    // wake-ups.
    clock_.wait_until(lock, cv_, ombi::platform::clock::time_point::max(),
                      [this] { return ready_; });
    const auto waited = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.now() - start);
    // Division drops the fraction, so 19.9 ms counts as 19 and is not logged, while 20 ms is.
    const long long ms = waited.count() / 1000000;
    if (ms > 19) {
        DEVIO_RT_LOG(2, "devio::future_shared_state_void::wait",
                     "future %p waited %d milliseconds for completion (delay)",
                     static_cast<const void*>(this), static_cast<int>(ms));
    }
}

// May be called repeatedly and throws the same stored exception each time. Both this and
// get_once() count as observing the outcome, which suppresses the "unobserved" log line.
void future_shared_state_void::get() {
    wait();
    std::exception_ptr stored;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        observed_ = true;
        stored = exception_;
    }
    // The pointer was copied under the lock, so the rethrow happens with the mutex already free.
    if (stored)
        std::rethrow_exception(stored);
}

// Lets only the first caller have the outcome. A later call also waits for completion first, and
// then gets future_already_retrieved.
void future_shared_state_void::get_once() {
    wait();
    std::exception_ptr stored;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        observed_ = true;
        if (retrieved_) {
            // report_future_err() logs and throws, so the mutex is released beforehand to keep
            // logging outside it.
            lock.unlock();
            report_future_err(future_errc::future_already_retrieved,
                              "devio future already retrieved");
        }
        retrieved_ = true;
        stored = exception_;
    }
    if (stored)
        std::rethrow_exception(stored);
}

void future_shared_state_void::ignore() {
    std::lock_guard<std::mutex> lock(mutex_);
    observed_ = true;
}

void future_shared_state_void::future_added() {
    detect_memory_overwrite();
    std::lock_guard<std::mutex> lock(mutex_);
    ++future_count_;
}

// Counterpart of future_added(). When the last future goes and nobody has observed the outcome,
// that is logged once, whether or not the state ever became ready.
void future_shared_state_void::future_removed() {
    detect_memory_overwrite();
    bool unwinding = false;
    bool unobserved = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --future_count_;
        // A future destroyed while an exception unwinds the stack had no fair chance to be read.
        // Marking it observed before the next test keeps it from being logged as unobserved, and
        // this holds even if other futures remain.
        if (std::uncaught_exceptions() > 0) {
            unwinding = true;
            observed_ = true;
        }
        if (future_count_ == 0 && !observed_) {
            unobserved = true;
            observed_ = true;
        }
    }
    // The flags carry the decisions out of the locked block so that logging happens without the
    // mutex.
    if (unwinding)
        DEVIO_RT_LOG(2, "devio::future_shared_state_void::future_removed",
                     "future %p considered observed due to destruction by exception",
                     static_cast<const void*>(this));
    if (unobserved)
        DEVIO_RT_LOG(0, "devio::future_shared_state_void::future_removed", "future %p unobserved",
                     static_cast<const void*>(this));
}

bool future_shared_state_void::is_ready() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ready_;
}

bool future_shared_state_void::observed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return observed_;
}

std::int32_t future_shared_state_void::future_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return future_count_;
}

std::string future_shared_state_void::exception_text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return exception_text_;
}

} // namespace devio
