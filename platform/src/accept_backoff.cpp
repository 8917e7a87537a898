/*
 * Paces a server's accept loop in two ways. When accepting fails for want of descriptors or
 * memory, failed() gives growing waits until a connection gets through. Otherwise a token bucket
 * counted in time holds the rate: pace() says how long to wait before the next accept, and
 * accepted() takes the price of one. Both waits set retry_at_, which due() checks.
 */
#include "ombi/platform/accept_backoff.h"

#include <algorithm>
#include <cerrno>

#include "ombi/platform/kit/logger_mgr.h"

namespace ombi::platform {

// A rate of 20 gives 50 ms for each connection; a rate of 0 counts as 1, so the division holds.
clock::duration accept_pace::interval() const {
    return std::chrono::duration_cast<clock::duration>(std::chrono::seconds(1)) /
           static_cast<clock::duration::rep>(std::max<std::size_t>(rate, 1));
}

accept_backoff::accept_backoff(std::string channel, clock& time, std::string server,
                               accept_pace pace)
    : channel_(std::move(channel)), server_(std::move(server)), clock_(time), pace_(pace),
      interval_(pace_.interval()),
      full_(interval_ * static_cast<clock::duration::rep>(std::max<std::size_t>(pace_.burst, 1))),
      credit_(full_), credited_at_(time.now()) {}

bool accept_backoff::may_succeed_later(int error_number) {
    return error_number == EMFILE || error_number == ENFILE || error_number == ENOBUFS ||
           error_number == ENOMEM;
}

// Returns the present wait and doubles the stored one for the next failure, up to longest_delay.
// Only the first failure of a shortage is logged as an error.
std::chrono::milliseconds accept_backoff::failed(const std::string& reason) {
    const std::chrono::milliseconds delay = next_;
    if (!short_) {
        log(kit::LOG_LEVEL_ERROR, "Cannot accept connections (" + reason +
                                      "); trying again until the process has descriptors to "
                                      "spare.\n");
        short_ = true;
    } else if (kit::global_logger_mgr::might_log(kit::LOG_LEVEL_DEBUG)) {
        log(kit::LOG_LEVEL_DEBUG, "Accepting still fails (" + reason + "); next try in " +
                                      std::to_string(delay.count()) + " ms.\n");
    }
    next_ = std::min(next_ * 2, longest_delay);
    retry_at_ = clock_.deadline_after(delay);
    return delay;
}

// Takes one interval from the bucket, after refilling it for the time gone by.
void accept_backoff::accepted() {
    refill();
    credit_ -= interval_;
    // A connection that was there when its turn came (not one that came long after the wait)
    // waited for the pace.
    if (waited_ && clock_.now() < clock::later(turn_, full_)) {
        if (!pacing_)
            log(kit::LOG_LEVEL_WARNING,
                "Connections to " + server_ + " come faster than " + std::to_string(pace_.rate) +
                    " a second: accepting at most that many until they slow down.\n");
        pacing_ = true;
        ++paced_;
    }
    waited_ = false;
    end_shortage();
}

void accept_backoff::turned_away() {
    end_shortage();
}

void accept_backoff::end_shortage() {
    if (!short_)
        return;
    log(kit::LOG_LEVEL_INFO, "Accepting connections again.\n");
    short_ = false;
    next_ = first_delay;
    retry_at_ = {};
}

// The time added is capped at full_ before the sum, so a long idle spell only fills the bucket.
// credited_at_ does not go back if the clock does.
void accept_backoff::refill() {
    const clock::time_point now = clock_.now();
    if (now > credited_at_)
        credit_ = std::min(full_, credit_ + std::min(now - credited_at_, full_));
    credited_at_ = std::max(credited_at_, now);
}

// With an interval of 50 ms and 20 ms of credit, the wait is 30 ms. Pacing ends, with its log
// line, only once the bucket is full again.
std::chrono::milliseconds accept_backoff::pace() {
    refill();
    // With the bucket full again, whoever comes next was not held back.
    if (credit_ >= full_)
        waited_ = false;
    if (pacing_ && credit_ >= full_) {
        log(kit::LOG_LEVEL_INFO, "Connections to " + server_ + " come at an ordinary pace again (" +
                                     std::to_string(paced_) + " waited their turn).\n");
        pacing_ = false;
        paced_ = 0;
    }
    if (credit_ >= interval_)
        return std::chrono::milliseconds::zero();
    // Whole milliseconds, rounded up: the token is there when the wait is over.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(interval_ - credit_);
    retry_at_ = clock_.deadline_after(wait);
    waited_ = true;
    turn_ = retry_at_;
    return wait;
}

bool accept_backoff::due() const {
    return clock_.now() >= retry_at_;
}

void accept_backoff::log(std::uint32_t level, const std::string& text) const {
    if (kit::global_logger_mgr::might_log(level))
        kit::global_logger_mgr::instance()->log(channel_, level, __FILE__, __func__, __LINE__, "",
                                                text);
}

} // namespace ombi::platform
