#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "ombi/platform/clock.h"

namespace ombi::util {

// Calls a function after an interval, once or repeatedly, on a thread of its own. The
// next interval is measured from the moment the callback returned (fixed delay). The
// callback runs with the timer's wait mutex held, so stop() from another thread waits for
// a running callback; start() and stop() may also be called from inside the callback.
// Exceptions of the callback are not caught. The interval is measured on `clock`, which must
// outlive the timer; one too long for the clock's range never comes due.
class generic_timer {
public:
    generic_timer(std::int64_t interval_ms, std::function<void()> callback, bool start_now = false,
                  bool single_shot = false,
                  ::ombi::platform::clock& clock = ::ombi::platform::real_clock());
    virtual ~generic_timer();
    generic_timer(const generic_timer&) = delete;
    generic_timer& operator=(const generic_timer&) = delete;

    // Throws std::runtime_error while the timer thread is in its loop.
    void set_single_shot(bool single_shot);
    // Arms the timer, or restarts it. From inside the callback it adds one firing to a
    // single-shot timer (and changes nothing for a repeating one).
    void start();
    // Disarms the timer; joins its thread unless called from inside the callback.
    void stop();
    bool is_running() const { return running_.load(); }

private:
    void loop();

    std::recursive_mutex control_mutex_;
    std::atomic<bool> running_{false};
    std::atomic<std::int32_t> shots_{-1};
    std::atomic<bool> active_{false};
    std::unique_ptr<std::thread> thread_;
    std::int64_t interval_ms_;
    std::function<void()> callback_;
    ::ombi::platform::clock& clock_;
    std::mutex wait_mutex_;
    std::condition_variable wait_cv_;
};

// The one-shot form.
class single_shot_timer : public generic_timer {
public:
    single_shot_timer(std::int64_t interval_ms, std::function<void()> callback,
                      bool start_now = false,
                      ::ombi::platform::clock& clock = ::ombi::platform::real_clock())
        : generic_timer(interval_ms, std::move(callback), start_now, true, clock) {}
};

} // namespace ombi::util
