#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <ombi/platform/clock.h>
#include <ombi/router/request.h>
#include <ombi/util/rw_lockable.h>

namespace ombi::router {

// Reports requests that were deferred or detached and stay open. Two buckets alternate
// once per period, so a request is reported once, between one and two periods after it
// was handed over, and then forgotten. It only reports: it never completes or drops one.
class router_watchdog final : public ombi::util::rw_lockable {
public:
    // The periods are counted on `clock`, which must outlive the watchdog. With a period
    // above zero a thread of its own raises the alarm; with zero nothing fires and alarm()
    // is driven by hand.
    explicit router_watchdog(std::chrono::milliseconds period,
                             ombi::platform::clock& clock = ombi::platform::real_clock());
    ~router_watchdog();
    router_watchdog(const router_watchdog&) = delete;
    router_watchdog& operator=(const router_watchdog&) = delete;

    void add(const request_ptr& r);
    void remove(const request_ptr& r);
    void alarm();
    // Ends the alarms (waiting for one in progress) and forgets every request. Idempotent.
    void stop();

    std::size_t tracked_count() const;
    // Alarms raised so far, by the thread or by hand.
    std::uint64_t alarm_count() const;

private:
    void run();

    ombi::platform::clock& clock_;
    const std::chrono::milliseconds period_;
    std::set<request_ptr> buckets_[2];
    int current_ = 0;
    std::uint64_t alarms_ = 0;

    std::mutex thread_mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace ombi::router
