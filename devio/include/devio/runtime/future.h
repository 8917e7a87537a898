#pragma once

#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "devio/runtime/executor.h"
#include "devio/runtime/future_error.h"
#include "devio/runtime/future_shared_state.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/job.h"

namespace devio {

template <class T>
class future;
template <class T>
class shared_future;
template <class T>
class promise;

namespace detail {

template <class R>
struct is_future : std::false_type {};
template <class U>
struct is_future<future<U>> : std::true_type {};

// Completes p from what call() gives: nothing, a value, or a future whose outcome
// p then takes over.
template <class U, class Call>
void complete_promise(promise<U>& p, Call&& call) {
    using R = decltype(call());
    if constexpr (std::is_void_v<R>) {
        call();
        p.set_value();
    } else if constexpr (is_future<R>::value) {
        p.delegate_to(call());
    } else {
        p.set_value(call());
    }
}

// Stores e in p. p can only be complete already when the value was stored and
// something after it threw; the first outcome stands then.
template <class U>
void store_exception(promise<U>& p, std::exception_ptr e) noexcept {
    try {
        p.set_exception(std::move(e));
    } catch (...) {
    }
}

struct adopt_state_t {};

} // namespace detail

// The part common to future<T> and shared_future<void>: one counted reference to a
// shared state.
template <class T>
class future_base {
public:
    using state_type = future_shared_state<T>;
    using value_type = T;

    future_base() = default;
    future_base(std::shared_ptr<state_type> state, bool already_counted)
        : state_(std::move(state)), valid_(true) {
        if (state_ && !already_counted)
            state_->future_added();
    }
    // Copies and moves alike: the source keeps its state. The continuation executor
    // and weak owner belong to one future object and are not carried over.
    future_base(const future_base& other) : state_(other.state_), valid_(other.valid_) {
        if (state_)
            state_->future_added();
    }
    future_base(future_base&& other) : future_base(static_cast<const future_base&>(other)) {}
    future_base& operator=(const future_base& other) {
        if (this == &other)
            return *this;
        if (state_)
            state_->future_removed();
        state_ = other.state_;
        valid_ = other.valid_;
        if (state_)
            state_->future_added();
        return *this;
    }
    future_base& operator=(future_base&& other) {
        return *this = static_cast<const future_base&>(other);
    }

    virtual void check_valid() {
        if (!valid_ || !state_)
            report_future_err(future_errc::no_state, "devio future not valid");
    }
    virtual ~future_base() {
        if (state_)
            state_->future_removed();
    }

    bool valid() const { return valid_; }
    const std::shared_ptr<state_type>& shared_state() const { return state_; }

protected:
    std::shared_ptr<state_type> state_;
    bool valid_ = false;
    executor executor_;
    bool weak_ = false;
    std::weak_ptr<void> owner_;
};

// A single-use result: read (get), declared unread (ignore) or continued (then)
// exactly once.
template <class T>
class future : public future_base<T> {
    using base = future_base<T>;

public:
    using base::base;
    future() = default;
    future(const future&) = default;
    future(future&&) = default;
    future& operator=(const future&) = default;
    future& operator=(future&&) = default;
    ~future() override = default;

    // Consumes the future.
    void check_valid() override {
        base::check_valid();
        this->valid_ = false;
    }

    T get() {
        check_valid();
        return this->state_->get();
    }

    void ignore() {
        check_valid();
        this->state_->ignore();
    }

    // Where the continuations registered through this future run.
    future& set_executor(const executor& ex) {
        this->executor_ = ex;
        return *this;
    }

    // Continuations registered through this future run only while owner lives;
    // otherwise their result holds executor_error(capture_expired).
    future& set_weak_owner(std::weak_ptr<void> owner) {
        this->weak_ = true;
        this->owner_ = std::move(owner);
        return *this;
    }

    // Runs f(future<T>) as a job once this future is ready and returns the future of
    // its result. f may return nothing, a value, or a future whose result becomes the
    // chain's. Whatever f throws ends in the returned future.
    template <class F>
    auto then(F&& f, const char* label)
        -> detail::unwrapped_future_t<std::invoke_result_t<std::decay_t<F>&, future<T>>>;

    template <class U = T, std::enable_if_t<std::is_void_v<U>, int> = 0>
    shared_future<void> share();
};

// A result of void that may be read any number of times.
template <>
class shared_future<void> : public future_base<void> {
public:
    using future_base<void>::future_base;
    shared_future() = default;
    shared_future(const shared_future&) = default;
    shared_future(shared_future&&) = default;
    shared_future& operator=(const shared_future&) = default;
    shared_future& operator=(shared_future&&) = default;
    ~shared_future() override = default;

    void get() {
        check_valid();
        state_->get();
    }
};

// The producing side of a future. Destroying it before completing breaks it: the
// future then holds future_error(broken_promise).
template <class T>
class promise {
public:
    using state_type = future_shared_state<T>;

    promise() : state_(std::make_shared<state_type>()) {}
    // A promise whose futures measure their waits with `clock`.
    explicit promise(ombi::platform::clock& clock) : state_(std::make_shared<state_type>(clock)) {}
    promise(std::shared_ptr<state_type> state, detail::adopt_state_t) : state_(std::move(state)) {}
    promise(promise&& other) noexcept
        : state_(std::move(other.state_)), handed_over_(other.handed_over_) {}
    promise(const promise&) = delete;
    promise& operator=(const promise&) = delete;

    ~promise() {
        if (!state_ || handed_over_ || state_->is_ready())
            return;
        try {
            state_->set_exception(
                std::make_exception_ptr(future_error(future_errc::broken_promise)));
        } catch (...) {
            // Completed by someone else in the meantime; that result stands.
        }
    }

    future<T> get_future() { return future<T>(checked_state(), false); }

    template <class V, class U = T, std::enable_if_t<!std::is_void_v<U>, int> = 0>
    void set_value(V&& value) {
        checked_state()->set_value(std::forward<V>(value));
    }

    template <class U = T, std::enable_if_t<std::is_void_v<U>, int> = 0>
    void set_value() {
        checked_state()->set_value();
    }

    void set_exception(std::exception_ptr e) { checked_state()->set_exception(std::move(e)); }

    // Completes this promise's state with whatever f yields, once f completes.
    void delegate_to(future<T> f);

    const std::shared_ptr<state_type>& shared_state() const { return state_; }

private:
    const std::shared_ptr<state_type>& checked_state() const {
        if (!state_)
            report_future_err(future_errc::no_state, "devio promise not valid");
        return state_;
    }

    std::shared_ptr<state_type> state_;
    bool handed_over_ = false;
};

template <class T>
template <class F>
auto future<T>::then(F&& f, const char* label)
    -> detail::unwrapped_future_t<std::invoke_result_t<std::decay_t<F>&, future<T>>> {
    using result_future =
        detail::unwrapped_future_t<std::invoke_result_t<std::decay_t<F>&, future<T>>>;
    using U = typename result_future::value_type;
    using continuation = std::decay_t<F>;

    check_valid();
    std::shared_ptr<future_shared_state<T>> antecedent = this->state_;
    // Stands for the future handed to the continuation, which is made already counted.
    antecedent->future_added();

    auto result_promise = std::make_shared<promise<U>>();
    result_future result = result_promise->get_future();
    std::shared_ptr<job::invoker> inv = job::make_invoker();
    auto cont = std::make_shared<continuation>(std::forward<F>(f));

    std::function<void()> callback = [result_promise, cont, inv, antecedent]() {
        try {
            inv->invoke([&]() {
                detail::complete_promise(*result_promise,
                                         [&]() { return (*cont)(future<T>(antecedent, true)); });
            });
        } catch (...) {
            detail::store_exception(*result_promise, std::current_exception());
        }
    };
    antecedent->add_callback(std::move(callback), inv, std::string(label ? label : ""),
                             this->executor_, this->weak_, this->owner_);
    return result;
}

template <class T>
template <class U, std::enable_if_t<std::is_void_v<U>, int>>
shared_future<void> future<T>::share() {
    check_valid();
    return shared_future<void>(this->state_, false);
}

template <class T>
void promise<T>::delegate_to(future<T> f) {
    auto forward_to = std::make_shared<promise<T>>(checked_state(), detail::adopt_state_t{});
    handed_over_ = true;
    f.set_executor(immediate_executor());
    future<void> forwarded = f.then(
        [forward_to](future<T> done) {
            try {
                if constexpr (std::is_void_v<T>) {
                    done.get();
                    forward_to->set_value();
                } else {
                    forward_to->set_value(done.get());
                }
            } catch (...) {
                forward_to->set_exception(std::current_exception());
            }
        },
        "unwrap future");
    forwarded.ignore();
}

template <class T>
future<T> make_ready_future(T value) {
    promise<T> p;
    p.set_value(std::move(value));
    return p.get_future();
}

template <class T = void, std::enable_if_t<std::is_void_v<T>, int> = 0>
future<void> make_ready_future() {
    promise<void> p;
    p.set_value();
    return p.get_future();
}

template <class T>
future<T> make_exceptional_future(std::exception_ptr e) {
    promise<T> p;
    p.set_exception(std::move(e));
    return p.get_future();
}

template <class F>
detail::unwrapped_future_t<std::invoke_result_t<std::decay_t<F>&>>
executor::async(F&& f, const char* label) {
    using result_future = detail::unwrapped_future_t<std::invoke_result_t<std::decay_t<F>&>>;
    using U = typename result_future::value_type;
    using callable = std::decay_t<F>;

    auto result_promise = std::make_shared<promise<U>>();
    result_future result = result_promise->get_future();
    std::shared_ptr<job::invoker> inv = job::make_invoker();
    auto fn = std::make_shared<callable>(std::forward<F>(f));

    std::function<void()> work = [result_promise, fn, inv]() {
        try {
            inv->invoke(
                [&]() { detail::complete_promise(*result_promise, [&]() { return (*fn)(); }); });
        } catch (...) {
            detail::store_exception(*result_promise, std::current_exception());
        }
    };
    run_job(job(std::move(work), inv, std::string(label ? label : "")));
    return result;
}

} // namespace devio
