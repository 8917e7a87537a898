#include "ombi/platform/clock.h"

#include <algorithm>
#include <thread>

namespace ombi::platform {

clock::time_point clock::later(time_point from, duration delay) {
    if (delay <= duration::zero())
        return from;
    if (delay >= time_point::max() - from)
        return time_point::max();
    return from + delay;
}

clock::time_point clock::deadline_after(duration delay) const {
    return later(now(), delay);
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

// A step of a manual clock notifies the waiters' condition variables, but without their
// mutex (it is the caller's, and taking it there would invert the lock order), so a step that
// falls between a waiter's check of the time and its sleep would be missed. Waiters therefore
// also re-check the time this often in real time.
constexpr auto manual_poll = std::chrono::microseconds(500);

} // namespace

clock& real_clock() {
    // Never destroyed: threads that outlive main (a queue worker finishing its last job) still
    // read it while the statics are torn down at exit.
    static steady_clock_impl* const instance = new steady_clock_impl;
    return *instance;
}

manual_clock::manual_clock() : now_(time_point() + std::chrono::hours(24 * 365)) {}

clock::time_point manual_clock::now() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return now_;
}

bool manual_clock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                              time_point deadline, const std::function<bool()>& ready) {
    // Signs the waiter in and, on every way out (a throwing condition included), out again:
    // a stale entry would leave advance() notifying a condition variable that may be gone.
    struct registration {
        manual_clock& clock;
        std::condition_variable& cv;
        registration(manual_clock& c, std::condition_variable& v) : clock(c), cv(v) {
            {
                std::lock_guard<std::mutex> guard(clock.mutex_);
                ++clock.waiters_;
                clock.sleeping_on_.push_back(&cv);
            }
            clock.changed_.notify_all();
        }
        ~registration() {
            {
                std::lock_guard<std::mutex> guard(clock.mutex_);
                --clock.waiters_;
                auto& list = clock.sleeping_on_;
                list.erase(std::find(list.begin(), list.end(), &cv));
            }
            clock.changed_.notify_all();
        }
    } signed_in(*this, cv);
    bool result = false;
    while (!(result = ready())) {
        if (now() >= deadline)
            break;
        cv.wait_for(lock, manual_poll);
    }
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
    std::lock_guard<std::mutex> guard(mutex_);
    if (delta <= duration::zero())
        return;
    now_ = later(now_, delta);
    moved_locked();
}

void manual_clock::set(time_point t) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (t <= now_)
        return;
    now_ = t;
    moved_locked();
}

void manual_clock::moved_locked() {
    // Notified under our mutex: a waiter removes its entry under it too, so every condition
    // variable in the list is still alive here.
    for (std::condition_variable* cv : sleeping_on_)
        cv->notify_all();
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
