/*
 * Decides when a session's stored events go out and calls the owner back with the session and a
 * reason. Each evaluation checks, in this order, an elapsed interval, the event count and the
 * stored size; the first that applies resets the session's deadline and runs the callback, and a
 * stopped timer is then started again. The three limits come from the status flags, are clamped to
 * fixed ranges, and are written back when the flag held something else or nothing. Later flag
 * changes arrive through handlers registered after the first load. One mutex guards the limits,
 * and it is released before callbacks run or flags are notified.
 */
#pragma once

#include <ombi/corvel/flags.h>
#include <ombi/corvel/log.h>
#include <ombi/platform/clock.h>
#include <ombi/platform/kit/periodic_timer.h>
#include <ombi/platform/wall_clock.h>
#include <ombi/util/logging.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// When the stored events are due for upload: their number or their stored size reaches its
// limit, or the submission interval has passed since the session's last reset. The deadline
// counts from the last reset kept in "session.json", so it survives restarts.

namespace ombi::corvel::aggregator {

// A number held to Min..Max: with <1, 10080>, 0 becomes 1 and 20000 becomes 10080. Only the
// constructor clamps by itself; code that assigns `value` directly has to pass the number through
// clamp() first.
template <std::uint64_t Min, std::uint64_t Max>
struct clamped_variable {
    virtual ~clamped_variable() = default;
    explicit clamped_variable(std::uint64_t v) : value(clamp(v)) {}
    static std::uint64_t clamp(std::uint64_t v) { return v < Min ? Min : (v > Max ? Max : v); }
    std::uint64_t value;
};

inline constexpr const char* reason_interval = "Reached submission interval threshold";
inline constexpr const char* reason_events = "Reached the number of events threshold";
inline constexpr const char* reason_bytes = "Reached the number of bytes threshold";

// Session supplies the event count, the stored size, the pending state and the last reset time;
// the policy shares ownership of it and keeps only limits, callbacks and the timer itself.
template <typename Session>
class analytic_event_aggregator_policy
    : public platform::kit::timer_callback,
      public std::enable_shared_from_this<analytic_event_aggregator_policy<Session>> {
public:
    using criteria_met_callback = std::function<void(std::shared_ptr<Session>, std::string)>;
    using pending_at_start_callback = std::function<void(std::shared_ptr<Session>)>;

    // Use create(): the limit handlers hold weak references to the policy.
    static std::shared_ptr<analytic_event_aggregator_policy>
    create(std::shared_ptr<Session> session, criteria_met_callback criteria_met,
           pending_at_start_callback pending_at_start, platform::clock& clock,
           platform::wall_clock& wall) {
        std::shared_ptr<analytic_event_aggregator_policy> p(new analytic_event_aggregator_policy(
            std::move(session), std::move(criteria_met), std::move(pending_at_start), clock, wall));
        // Kept out of the constructor because shared_from_this() works only once a shared_ptr owns
        // the object. The callbacks may therefore run before create() returns.
        p->construct();
        return p;
    }

    ~analytic_event_aggregator_policy() override {
        // The timer goes first, since an alarm uses the callbacks and the session dropped below.
        timer_.stop();
        criteria_met_ = nullptr;
        pending_at_start_ = nullptr;
        session_.reset();
    }

    // Exceptions from the evaluation or from the owner's callback end here, logged, and do not
    // reach the timer.
    void alarm() override {
        try {
            log_info("Timer for sending a request at an interval has timed out.\n");
            reevaluate_policies(true);
        } catch (const std::exception& e) {
            OMBI_LOG_ERROR("global", "%s\n", e.what());
        } catch (...) {
            OMBI_LOG_ERROR("global", "%s\n", "Caught unknown exception!");
        }
    }

    // Call with false after the stored events change, and with true when the interval has run out.
    // An elapsed interval counts as due without a look at the number of events, so the callback
    // can run for an empty session.
    virtual void reevaluate_policies(bool interval_elapsed) {
        if (!session_) {
            log_error("Cannot reevaluate when session data is nil!\n");
            return;
        }
        const char* reason = nullptr;
        {
            std::lock_guard<std::mutex> lock(lock_);
            // The limits are at least 1, so an empty store is not due by count or size. When both
            // are reached, the reason given is the count.
            if (interval_elapsed)
                reason = reason_interval;
            else if (session_->active_event_count() >= maximum_events_per_request_.value)
                reason = reason_events;
            else if (session_->active_events_size() >= maximum_request_size_bytes_.value)
                reason = reason_bytes;
        }
        if (reason) {
            log_debug("Event aggregator reevaluate_policies, criteria_met_reason: %s.\n", reason);
            timer_.stop();
            // Recorded before the callback and before the timer restarts below, so the next delay
            // is counted from now and not from the deadline just met.
            session_->set_last_reset(wall_.seconds_since_epoch(), {});
            if (criteria_met_)
                criteria_met_(session_, reason);
            else
                log_error("No callback was set to receive batch request criteria was met.\n");
        }
        // A timer still running keeps its deadline: events that reach no limit do not postpone the
        // upload.
        if (!timer_.is_running())
            start_submission_timer();
    }

    std::uint64_t maximum_request_size_bytes() const {
        std::lock_guard<std::mutex> lock(lock_);
        return maximum_request_size_bytes_.value;
    }
    std::uint64_t submission_interval_minutes() const {
        std::lock_guard<std::mutex> lock(lock_);
        return submission_interval_minutes_.value;
    }
    std::uint64_t maximum_events_per_request() const {
        std::lock_guard<std::mutex> lock(lock_);
        return maximum_events_per_request_.value;
    }
    bool timer_running() const { return timer_.is_running(); }

private:
    using size_limit = clamped_variable<1, 8000000>;
    using interval_limit = clamped_variable<1, 10080>;
    using events_limit = clamped_variable<1, 100000>;

    analytic_event_aggregator_policy(std::shared_ptr<Session> session,
                                     criteria_met_callback criteria_met,
                                     pending_at_start_callback pending_at_start,
                                     platform::clock& clock, platform::wall_clock& wall)
        : session_(std::move(session)), criteria_met_(std::move(criteria_met)),
          pending_at_start_(std::move(pending_at_start)), wall_(wall),
          timer_("corvel_client_event_submission_timer", *this, clock) {}

    void construct() {
        load_limits();
        register_limit_handlers();
        // Events left from an earlier run are reported before the first evaluation. That
        // evaluation also starts the timer, so it has to come last.
        if (session_ && session_->has_pending() && pending_at_start_) {
            log_info("Session data has pending events.\n");
            pending_at_start_(session_);
        }
        reevaluate_policies(false);
    }

    // Takes the flag's value into `limit`, clamped; writes the effective value back when it
    // differs. A flag without a value gets the limit's default.
    template <typename Limit>
    static void load_limit(status_flag flag, Limit& limit) {
        std::uint64_t value = 0;
        bool notify = false;
        if (status_flags().get_number(flag, value)) {
            limit.value = Limit::clamp(value);
            notify = limit.value != value;
        } else {
            // With no value to read, the limit's default is published, so other readers of the
            // flag see the number in force.
            notify = true;
        }
        if (notify) {
            status_flags().set_number(flag, limit.value);
            status_flags().notify_change(flag);
        }
    }

    void load_limits() {
        // Works on copies: the lock is open while flags are read and notified, and the results are
        // stored together under it afterwards.
        std::unique_lock<std::mutex> lock(lock_);
        // Notifying under the lock would meet our own handlers: take the values first.
        size_limit size = maximum_request_size_bytes_;
        interval_limit interval = submission_interval_minutes_;
        events_limit events = maximum_events_per_request_;
        lock.unlock();
        load_limit(status_flag::maximum_request_size_bytes, size);
        load_limit(status_flag::submission_interval_minutes, interval);
        load_limit(status_flag::maximum_events_per_request, events);
        lock.lock();
        maximum_request_size_bytes_ = size;
        submission_interval_minutes_ = interval;
        maximum_events_per_request_ = events;
    }

    void register_limit_handlers() {
        // A strong pointer here would let the flag registry keep the policy alive; with a weak
        // one, a change that comes after its end does nothing.
        std::weak_ptr<analytic_event_aggregator_policy> weak = this->shared_from_this();
        auto handler = [weak](status_flag flag) {
            if (auto self = weak.lock())
                self->on_limit_changed(flag);
        };
        status_flags().add_change_handler(status_flag::maximum_request_size_bytes, handler,
                                          "maximum_request_size_bytes");
        status_flags().add_change_handler(status_flag::submission_interval_minutes, handler,
                                          "submission_interval_minutes");
        status_flags().add_change_handler(status_flag::maximum_events_per_request, handler,
                                          "maximum_events_per_request");
    }

    template <typename Limit>
    void take_limit(status_flag flag, Limit& limit) {
        std::uint64_t value = 0;
        if (!status_flags().get_number(flag, value))
            return;
        // Decided under the lock, acted on after it: the notification can lead back into this
        // method, which takes the same non-recursive mutex. That second pass finds a value in
        // range and writes nothing, so the exchange ends.
        bool write_back = false;
        {
            std::lock_guard<std::mutex> lock(lock_);
            limit.value = Limit::clamp(value);
            write_back = limit.value != value;
        }
        if (write_back) {
            status_flags().set_number(flag, Limit::clamp(value));
            status_flags().notify_change(flag);
        }
    }

    void on_limit_changed(status_flag flag) {
        switch (flag) {
        case status_flag::maximum_request_size_bytes:
            // A new size or count limit is only stored; it is first applied at the next
            // evaluation.
            take_limit(flag, maximum_request_size_bytes_);
            break;
        case status_flag::maximum_events_per_request:
            take_limit(flag, maximum_events_per_request_);
            break;
        case status_flag::submission_interval_minutes: {
            std::uint64_t value = 0;
            // An unchanged interval leaves the running timer alone, which also ends the round
            // started by a write-back.
            if (!status_flags().get_number(flag, value) || value == submission_interval_minutes())
                return;
            take_limit(flag, submission_interval_minutes_);
            // The restart counts from the last reset, not from the change. Cut from 2880 to 60
            // minutes when 90 have passed, 3600 - 5400 seconds is negative, the delay is 0 and the
            // timer is due at once.
            if (timer_.is_running()) {
                timer_.stop();
                start_submission_timer();
            }
            break;
        }
        default: log_warning("Handled status change. Flag is %d.\n", static_cast<int>(flag)); break;
        }
    }

    // Needs a session; callers come here after the null check or with a timer that already runs.
    // With 2880 minutes (172800 s) and a reset 100000 s ago, 72800 s are left, a delay of 72800000
    // ms.
    void start_submission_timer() {
        const std::uint64_t now = wall_.seconds_since_epoch();
        std::uint64_t last = session_->get_last_reset();
        std::int64_t delay_ms = 0;
        std::int64_t elapsed = 0;
        {
            std::lock_guard<std::mutex> lock(lock_);
            const auto interval_s =
                static_cast<std::int64_t>(submission_interval_minutes_.value) * 60;
            // The moved time serves this calculation and the telemetry; the session keeps its own.
            // The fallback is 1 because 0 stands for no reset yet.
            if (now < last) // the clock went back: fire at once
                last = now > static_cast<std::uint64_t>(interval_s) ? now - interval_s : 1;
            // Without a recorded reset, the full interval is waited.
            elapsed = last == 0 ? 0 : static_cast<std::int64_t>(now - last);
            const std::int64_t left = interval_s - elapsed;
            delay_ms = left > 0 ? left * 1000 : 0;
        }
        log_debug("Starting new event submission timer. Delay is %d millisecond(s). The elapsed "
                  "time since last reset was was %d seconds. current_time is %d\n",
                  static_cast<int>(delay_ms), static_cast<int>(elapsed), static_cast<int>(now));
        timer_.start(std::chrono::milliseconds(delay_ms), false);
        telemetry_flags().set_number(telemetry_flag::last_timer_reset, last);
        telemetry_flags().set_number(telemetry_flag::next_timer_reset,
                                     now + static_cast<std::uint64_t>(delay_ms / 1000));
    }

    std::shared_ptr<Session> session_;
    criteria_met_callback criteria_met_;
    pending_at_start_callback pending_at_start_;
    platform::wall_clock& wall_;
    // Guards the three limits below, not the session or the callbacks. Not recursive: release it
    // before notifying a flag.
    mutable std::mutex lock_;
    // These defaults hold for flags without a value; 2880 minutes are two days.
    size_limit maximum_request_size_bytes_{100000};
    interval_limit submission_interval_minutes_{2880};
    events_limit maximum_events_per_request_{100};
    // Declared last, so it is built after the members an alarm uses and destroyed before them.
    platform::kit::periodic_timer timer_;
};

} // namespace ombi::corvel::aggregator
