#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ratio>
#include <type_traits>
#include <vector>

// Steady time and timed waits behind one interface. Everything in the program that measures or
// waits for time takes a `clock&` (the real one by default), so that tests can hand it a
// manual_clock and step time forward instead of sleeping through it.
//
// Rules for code that takes a clock:
//   - read time only through now(), never steady_clock::now() directly;
//   - wait for a deadline only through wait_until()/wait_for()/sleep_until(), so a manual clock
//     can wake the waiter when its time is advanced;
//   - the clock outlives every object that was given it.

namespace ombi::platform {

class clock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~clock() = default;

    virtual time_point now() const = 0;

    // Waits on `cv` (with `lock` held on entry and on return) until `ready()` is true or this
    // clock reaches `deadline`; returns ready(). Wake-ups of `cv` re-check `ready()`, as with
    // std::condition_variable::wait_until.
    virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            time_point deadline, const std::function<bool()>& ready) = 0;

    // Blocks the calling thread until this clock reaches `deadline`.
    virtual void sleep_until(time_point deadline) = 0;

    // The relative forms, for a delay in any unit. A delay too large for the clock's range
    // waits for ever instead of wrapping into the past.
    template <typename Rep, typename Period>
    bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  std::chrono::duration<Rep, Period> delay, const std::function<bool()>& ready) {
        return wait_until(lock, cv, deadline_after(delay), ready);
    }
    template <typename Rep, typename Period>
    void sleep_for(std::chrono::duration<Rep, Period> delay) {
        sleep_until(deadline_after(delay));
    }

    // now() + delay, held at time_point::max() instead of overflowing; a negative delay is now().
    time_point deadline_after(duration delay) const;
    template <typename Rep, typename Period>
    time_point deadline_after(std::chrono::duration<Rep, Period> delay) const {
        return deadline_after(saturated(delay));
    }

    // from + delay, held at time_point::max() instead of overflowing; a negative delay is from.
    static time_point later(time_point from, duration delay);

    // A delay in the clock's unit. Converting, say, milliseconds::max() to nanoseconds
    // overflows; this holds such a delay at duration::max() (or its negative) instead.
    template <typename Rep, typename Period>
    static duration saturated(std::chrono::duration<Rep, Period> delay) {
        static_assert(std::is_integral<Rep>::value && std::is_signed<Rep>::value,
                      "delays are counted in a signed integer");
        if constexpr (std::ratio_less_equal<Period, duration::period>::value) {
            return std::chrono::duration_cast<duration>(delay);
        } else {
            using wide = std::chrono::duration<std::intmax_t, Period>;
            constexpr wide limit = std::chrono::duration_cast<wide>(duration::max());
            const wide d(delay);
            if (d > limit)
                return duration::max();
            if (d < -limit)
                return -duration::max();
            return std::chrono::duration_cast<duration>(d);
        }
    }
};

// The process's real steady clock.
clock& real_clock();

// A clock whose time moves only when a test moves it. Waiters block until their deadline is
// reached by advance()/set(); they also re-check their condition on every notification of their
// condition variable, so code under test behaves as with the real clock, only in no real time.
//
//   ombi::platform::manual_clock clock;
//   timer t(clock, 5s, callback);
//   clock.wait_for_waiters(1);   // the timer thread is now waiting for its deadline
//   clock.advance(5s);           // ... and fires at once
class manual_clock : public clock {
public:
    // Starts at an arbitrary fixed point far from the epoch, so code that subtracts durations
    // from now() does not underflow.
    manual_clock();

    time_point now() const override;
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    time_point deadline, const std::function<bool()>& ready) override;
    void sleep_until(time_point deadline) override;

    // Moves time forward (never back) and wakes every waiter whose deadline is reached.
    void advance(duration delta);
    void set(time_point t);

    // The number of threads blocked in a wait of this clock right now.
    std::size_t waiters() const;
    // Blocks (in real time, at most `timeout`) until at least `count` threads wait on this
    // clock; returns whether they do. Tests call it before advance() to be sure that the code
    // under test has taken its deadline from the time before the step.
    bool wait_for_waiters(std::size_t count,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    void moved_locked();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    time_point now_;
    std::size_t waiters_ = 0;
    // The condition variables waiters of wait_until() sleep on, so that a step of time wakes
    // them at once. An entry lives only while its waiter is inside wait_until().
    std::vector<std::condition_variable*> sleeping_on_;
};

} // namespace ombi::platform
