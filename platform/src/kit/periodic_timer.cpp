#include "ombi/platform/kit/periodic_timer.h"

#include "ombi/platform/kit/run_loop.h"

namespace ombi::platform::kit {

namespace {
// The timer whose alarm this thread is running, if any.
thread_local const periodic_timer* t_in_alarm_of = nullptr;
} // namespace

periodic_timer::periodic_timer(std::string name, std::function<void()> alarm,
                               platform::clock& clock)
    : name_(std::move(name)), alarm_(std::move(alarm)), clock_(clock) {}

periodic_timer::periodic_timer(std::string name, timer_callback& callback, platform::clock& clock)
    : name_(std::move(name)), alarm_([&callback] { callback.alarm(); }), clock_(clock) {}

periodic_timer::~periodic_timer() {
    stop();
}

void periodic_timer::start(std::chrono::nanoseconds span, bool periodic) {
    if (span.count() < 0 || (periodic && span.count() == 0))
        OMBI_KIT_THROW(ERROR_INVALID_PARAMETER, "periodic_timer::start: invalid time span");
    std::unique_lock<std::mutex> lock(mutex_);
    if (t_in_alarm_of == this) {
        // Re-armed from its own alarm: the running loop takes the new settings, unless
        // another thread stopped or restarted the timer while the alarm ran: that later call
        // wins, and this loop ends when the alarm returns.
        if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
            span_ = span;
            periodic_ = periodic;
            armed_ = true;
            ++generation_;
        }
        return;
    }
    // End the loop that runs. Another thread may start one while this one waits for it, so
    // this goes on until none is left: assigning over a running thread ends the process.
    while (thread_.joinable()) {
        std::thread old = std::move(thread_);
        armed_ = false;
        ++generation_;
        lock.unlock();
        wake_.notify_all();
        old.join();
        lock.lock();
    }
    span_ = span;
    periodic_ = periodic;
    armed_ = true;
    std::uint64_t generation = ++generation_;
    thread_ = std::thread(&periodic_timer::thread_main, this, generation);
    thread_id_ = thread_.get_id();
}

void periodic_timer::stop() {
    std::thread old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (t_in_alarm_of == this) {
            // From the alarm: the loop ends when it returns. An alarm whose loop another
            // thread has already stopped or replaced leaves the newer state alone.
            if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
                armed_ = false;
                ++generation_;
            }
            return;
        }
        armed_ = false;
        ++generation_;
        old = std::move(thread_);
    }
    wake_.notify_all();
    if (old.joinable())
        old.join();
}

bool periodic_timer::is_running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return armed_;
}

void periodic_timer::thread_main(std::uint64_t generation) {
    if (!name_.empty())
        set_current_thread_name(name_);
    std::unique_lock<std::mutex> lock(mutex_);
    // Spans too long for the clock's range saturate: such an alarm never comes due.
    auto due = clock_.deadline_after(span_);
    auto given_up = [&] { return !armed_ || generation != generation_; };
    while (!given_up()) {
        if (clock_.wait_until(lock, wake_, due, given_up))
            break;
        lock.unlock();
        t_in_alarm_of = this;
        try {
            alarm_();
        } catch (...) {
            // The callback reports its own failures; the timer keeps its schedule.
        }
        t_in_alarm_of = nullptr;
        lock.lock();
        const auto now = clock_.now();
        const auto span = platform::clock::saturated(span_);
        if (generation != generation_) {
            // Stopped, or replaced by a loop another thread started while the alarm ran.
            if (!armed_ || thread_.get_id() != std::this_thread::get_id())
                break;
            // Restarted from inside the alarm.
            generation = generation_;
            due = platform::clock::later(now, span);
            continue;
        }
        if (!periodic_) {
            armed_ = false;
            break;
        }
        due = platform::clock::later(due, span);
        if (due <= now) // missed periods are skipped, not caught up
            due += ((now - due) / span + 1) * span;
    }
}

} // namespace ombi::platform::kit
