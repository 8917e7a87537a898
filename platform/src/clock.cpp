#include "ombi/platform/clock.h"

#include <thread>

namespace ombi::platform {

clock::time_point clock::deadline_after(duration delay) const {
    const time_point start = now();
    if (delay <= duration::zero())
        return start;
    if (delay >= time_point::max() - start)
        return time_point::max();
    return start + delay;
}

namespace {

class steady_clock_impl final : public clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }

    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    time_point deadline, const std::function<bool()>& ready) override {
        if (deadline == time_point::max()) {
            cv.wait(lock, ready);
            return true;
        }
        return cv.wait_until(lock, deadline, ready);
    }

    void sleep_until(time_point deadline) override {
        if (deadline == time_point::max()) {
            // Nothing can wake a sleep without a condition; park for good.
            std::mutex m;
            std::condition_variable cv;
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [] { return false; });
        }
        std::this_thread::sleep_until(deadline);
    }
};

// A waiter on a manual clock re-checks its deadline this often in real time. The user's
// condition variable cannot be notified safely from advance() (its mutex is the caller's), so
// a short real-time slice stands in for that wake-up.
constexpr auto manual_poll = std::chrono::microseconds(500);

} // namespace

clock& real_clock() {
    static steady_clock_impl instance;
    return instance;
}

manual_clock::manual_clock() : now_(time_point() + std::chrono::hours(24 * 365)) {}

clock::time_point manual_clock::now() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return now_;
}

bool manual_clock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                              time_point deadline, const std::function<bool()>& ready) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ++waiters_;
    }
    changed_.notify_all();
    bool result = false;
    while (!(result = ready())) {
        if (now() >= deadline)
            break;
        cv.wait_for(lock, manual_poll);
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        --waiters_;
    }
    changed_.notify_all();
    return result;
}

void manual_clock::sleep_until(time_point deadline) {
    std::unique_lock<std::mutex> guard(mutex_);
    ++waiters_;
    changed_.notify_all();
    changed_.wait(guard, [&] { return now_ >= deadline; });
    --waiters_;
    changed_.notify_all();
}

void manual_clock::advance(duration delta) {
    if (delta <= duration::zero())
        return;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        now_ = delta >= time_point::max() - now_ ? time_point::max() : now_ + delta;
    }
    changed_.notify_all();
}

void manual_clock::set(time_point t) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (t <= now_)
            return;
        now_ = t;
    }
    changed_.notify_all();
}

std::size_t manual_clock::waiters() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return waiters_;
}

bool manual_clock::wait_for_waiters(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, timeout, [&] { return waiters_ >= count; });
}

} // namespace ombi::platform
