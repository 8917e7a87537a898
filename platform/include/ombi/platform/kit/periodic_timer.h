#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "ombi/platform/clock.h"

namespace ombi::platform::kit {

// Receiver of a timer's alarms.
class timer_callback {
public:
    virtual ~timer_callback() = default;
    virtual void alarm() = 0;
};

// A named timer that calls its callback on a thread of its own, once or every period.
// The thread carries the timer's name (when it has one). Periodic alarms are spaced by
// the period from one due time to the next (fixed rate); an alarm that runs late does
// not make the timer fire twice in a row to catch up. Time is measured on `clock`, which must
// outlive the timer.
class periodic_timer {
public:
    periodic_timer(std::string name, std::function<void()> alarm,
                   platform::clock& clock = platform::real_clock());
    // `callback` must outlive the timer.
    periodic_timer(std::string name, timer_callback& callback,
                   platform::clock& clock = platform::real_clock());
    // Stops the timer. Must not be destroyed from its own alarm.
    ~periodic_timer();
    periodic_timer(const periodic_timer&) = delete;
    periodic_timer& operator=(const periodic_timer&) = delete;

    // Arms the timer (re-arms it when running). A negative span throws
    // kit_exception(ERROR_INVALID_PARAMETER). A zero span with `periodic` is refused too.
    void start(std::chrono::nanoseconds span, bool periodic);
    // Disarms the timer; waits for an alarm in progress unless called from the alarm
    // itself. Idempotent.
    void stop();
    bool is_running() const;

    const std::string& name() const noexcept { return name_; }

private:
    void thread_main(std::uint64_t generation);

    std::string name_;
    std::function<void()> alarm_;
    platform::clock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::uint64_t generation_ = 0; // bumped on each start/stop; an old thread sees it and ends
    bool armed_ = false;
    std::chrono::nanoseconds span_{0};
    bool periodic_ = false;
    std::thread thread_;
    std::thread::id thread_id_;
};

} // namespace ombi::platform::kit
