#include "router_watchdog.h"

#include "log_support.h"

namespace ombi::router {

router_watchdog::router_watchdog(std::chrono::milliseconds period) : timer_(std::string(), *this) {
    if (period.count() > 0)
        timer_.start(period, true);
}

router_watchdog::~router_watchdog() {
    stop();
}

void router_watchdog::add(const request_ptr& r) {
    auto guard = write_lock();
    buckets_[current_].insert(r);
}

void router_watchdog::remove(const request_ptr& r) {
    auto guard = write_lock();
    buckets_[0].erase(r);
    buckets_[1].erase(r);
}

void router_watchdog::alarm() {
    // The reported requests are let go after the lock: the last reference to one may take
    // its queue with it, and that reaches into the router's locks.
    std::set<request_ptr> reported;
    {
        auto guard = write_lock();
        current_ = (current_ + 1) % 2;
        for (const auto& r : buckets_[current_])
            OMBI_LOG_ERROR(log_support::CHANNEL,
                           "Request %s has not completed in a looooong time!\n",
                           r->to_string().c_str());
        reported.swap(buckets_[current_]);
    }
}

void router_watchdog::stop() {
    timer_.stop();
    std::set<request_ptr> dropped[2];
    auto guard = write_lock();
    dropped[0].swap(buckets_[0]);
    dropped[1].swap(buckets_[1]);
    guard.unlock();
}

std::size_t router_watchdog::tracked_count() const {
    auto guard = read_lock();
    return buckets_[0].size() + buckets_[1].size();
}

} // namespace ombi::router
