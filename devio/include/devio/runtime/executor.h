#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "devio/runtime/job.h"

namespace devio {

template <class T>
class future;

namespace detail {
// future<U> for a callable returning U or future<U>.
template <class R>
struct unwrapped_future {
    using type = future<R>;
};
template <class U>
struct unwrapped_future<future<U>> {
    using type = future<U>;
};
template <class R>
using unwrapped_future_t = typename unwrapped_future<R>::type;
} // namespace detail

// What every executor implementation does: take a job and decide where and whether
// it runs.
class IExecutor {
public:
    virtual void run_job(job j) = 0;
    virtual ~IExecutor();
};

// Abstract base of executor handles.
class continuable {
public:
    virtual ~continuable();
    virtual void run_job(job j) = 0;
    virtual std::shared_ptr<IExecutor> get_impl() const = 0;
};

// Copyable handle on an executor implementation. A handle without implementation
// fails every job with executor_error(invalid_executor).
class executor : public continuable {
public:
    executor() = default;
    executor(std::shared_ptr<IExecutor> impl)
        : impl_(std::move(impl)) {} // NOLINT: implicit on purpose
    executor(const executor&) = default;
    executor& operator=(const executor&) = default;
    ~executor() override;

    void run_job(job j) override;
    std::shared_ptr<IExecutor> get_impl() const override { return impl_; }
    bool valid() const { return static_cast<bool>(impl_); }

    // Runs f (no arguments) as one job on this executor; the future holds its result.
    // A callable that returns a future gives that future's result.
    template <class F>
    detail::unwrapped_future_t<std::invoke_result_t<std::decay_t<F>&>> async(F&& f,
                                                                             const char* label);

    friend bool operator<(const executor& a, const executor& b) {
        return std::less<IExecutor*>()(a.impl_.get(), b.impl_.get());
    }
    friend bool operator==(const executor& a, const executor& b) { return a.impl_ == b.impl_; }
    friend bool operator!=(const executor& a, const executor& b) { return !(a == b); }

protected:
    void swap_impl(executor& other) noexcept { impl_.swap(other.impl_); }

private:
    std::shared_ptr<IExecutor> impl_;
};

} // namespace devio
