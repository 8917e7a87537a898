#pragma once

#include <chrono>
#include <memory>
#include <set>

#include <ombi/platform/kit/periodic_timer.h>
#include <ombi/router/request.h>
#include <ombi/util/rw_lockable.h>

namespace ombi::router {

// Reports requests that were deferred or detached and stay open. Two buckets alternate
// once per period, so a request is reported once, between one and two periods after it
// was handed over, and then forgotten. It only reports: it never completes or drops one.
class router_watchdog final : public ombi::util::rw_lockable,
                              public ombi::platform::kit::timer_callback {
public:
    // The timer starts at once when the period is above zero; with zero nothing fires
    // and alarm() is driven by hand.
    explicit router_watchdog(std::chrono::milliseconds period);
    ~router_watchdog() override;

    void add(const request_ptr& r);
    void remove(const request_ptr& r);
    void alarm() override;
    void stop();

    std::size_t tracked_count() const;

private:
    ombi::platform::kit::periodic_timer timer_;
    std::set<request_ptr> buckets_[2];
    int current_ = 0;
};

} // namespace ombi::router
