#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "devio/runtime/executor.h"
#include "devio/runtime/job.h"
#include "ombi/platform/clock.h"

namespace devio {

// The part of a future's shared state that does not depend on the value type.
//
// The guard words sit around the fields so that a stray write over the state, or a
// use after it was freed, is noticed on the next operation; the process then ends,
// since nothing reached through such a state can be trusted.
class future_shared_state_void {
public:
    using callback_type = std::function<void()>;

    // `clock` measures waits for the result (long ones are logged); it must outlive the
    // state.
    explicit future_shared_state_void(ombi::platform::clock& clock = ombi::platform::real_clock());
    ~future_shared_state_void();
    future_shared_state_void(const future_shared_state_void&) = delete;
    future_shared_state_void& operator=(const future_shared_state_void&) = delete;

    // Calls callback once the state is ready (at once when it already is) by
    // submitting it as a job to ex, or to the default pool when ex is empty. With
    // weak set, the job's work runs only while owner lives.
    void add_callback(callback_type callback, std::shared_ptr<job::invoker> inv, std::string label,
                      executor ex, bool weak, std::weak_ptr<void> owner);

    // Completes the state without a value.
    void make_ready();
    void set_exception(std::exception_ptr e);

    // Blocks until ready; reads nothing.
    void wait();
    // Waits, marks the result read and rethrows a stored exception.
    void get();
    // As get(), for a result that can be taken only once (a value that is moved out):
    // the second call, through whichever copy of the future, throws
    // future_error(future_already_retrieved) instead.
    void get_once();
    // Marks the result as deliberately unread.
    void ignore();

    void future_added();
    void future_removed();

    bool is_ready() const;
    bool observed() const;
    std::int32_t future_count() const;
    std::string exception_text() const;

protected:
    // Guard check and lock; throws promise_already_satisfied when already complete.
    std::unique_lock<std::mutex> begin_completion();
    // Marks ready, releases the lock, wakes waiters and runs the pending callbacks.
    void finish_completion(std::unique_lock<std::mutex>& lock);

private:
    void complete_with_exception(std::exception_ptr e, std::string text);
    void detect_memory_overwrite() const;
    void run_callback(const callback_type& callback, const char* function) const;

    std::uint32_t guard_[4];
    ombi::platform::clock& clock_;
    mutable std::mutex mutex_;
    bool ready_ = false;
    std::exception_ptr exception_;
    std::string exception_text_;
    std::vector<std::pair<callback_type, std::string>> callbacks_;
    std::condition_variable cv_;
    bool observed_ = false;
    bool retrieved_ = false;
    std::int32_t future_count_ = 0;
    std::uint32_t end_guard_;
};

template <class T>
class future_shared_state : public future_shared_state_void {
public:
    using future_shared_state_void::future_shared_state_void;

    template <class V>
    void set_value(V&& value) {
        auto lock = begin_completion();
        value_ = std::forward<V>(value);
        finish_completion(lock);
    }

    // Waits, marks the result read, rethrows or moves the value out; copies of a future
    // share the state, so only the first of them gets the value.
    T get() {
        get_once();
        return std::move(value_);
    }

private:
    T value_{};
};

template <>
class future_shared_state<void> : public future_shared_state_void {
public:
    using future_shared_state_void::future_shared_state_void;

    void set_value() { make_ready(); }
};

} // namespace devio
