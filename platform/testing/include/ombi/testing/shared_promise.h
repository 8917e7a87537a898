#pragma once

#include <exception>
#include <future>
#include <memory>
#include <utility>

namespace ombi::testing {

// A promise that a test may let go of as soon as its future is ready. A std::promise on the
// test's stack is still being used by the thread inside set_value() for a moment after the
// waiting thread wakes; should the test end in that moment, the setter works on freed memory.
// Here the setter holds its own reference for the whole call.
template <typename T>
class shared_promise {
public:
    shared_promise() : state_(std::make_shared<std::promise<T>>()) {}
    shared_promise(const shared_promise&) = delete;
    shared_promise& operator=(const shared_promise&) = delete;

    std::future<T> get_future() { return state_->get_future(); }

    void set_value(T value) {
        const std::shared_ptr<std::promise<T>> keep = state_;
        keep->set_value(std::move(value));
    }
    void set_exception(std::exception_ptr error) {
        const std::shared_ptr<std::promise<T>> keep = state_;
        keep->set_exception(std::move(error));
    }

private:
    std::shared_ptr<std::promise<T>> state_;
};

template <>
class shared_promise<void> {
public:
    shared_promise() : state_(std::make_shared<std::promise<void>>()) {}
    shared_promise(const shared_promise&) = delete;
    shared_promise& operator=(const shared_promise&) = delete;

    std::future<void> get_future() { return state_->get_future(); }

    void set_value() {
        const std::shared_ptr<std::promise<void>> keep = state_;
        keep->set_value();
    }
    void set_exception(std::exception_ptr error) {
        const std::shared_ptr<std::promise<void>> keep = state_;
        keep->set_exception(std::move(error));
    }

private:
    std::shared_ptr<std::promise<void>> state_;
};

} // namespace ombi::testing
