#include "router_watchdog.h"

#include <ombi/platform/kit/run_loop.h>

#include "log_support.h"

namespace ombi::router {

router_watchdog::router_watchdog(std::chrono::milliseconds period, ombi::platform::clock& clock)
    : clock_(clock), period_(period) {
    if (period_.count() > 0)
        thread_ = std::thread([this] { run(); });
}

router_watchdog::~router_watchdog() {
    stop();
}

void router_watchdog::run() {
    ombi::platform::kit::set_current_thread_name("router watchdog");
    std::unique_lock<std::mutex> lock(thread_mutex_);
    auto due = clock_.deadline_after(period_);
    for (;;) {
        if (clock_.wait_until(lock, wake_, due, [this] { return stopping_; }))
            return;
        lock.unlock();
        alarm();
        lock.lock();
        // Fixed rate, without bursts to catch up after an alarm that ran late.
        due += period_;
        const auto now = clock_.now();
        if (due <= now)
            due = clock_.deadline_after(period_);
    }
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
        ++alarms_;
        current_ = (current_ + 1) % 2;
        for (const auto& r : buckets_[current_])
            OMBI_LOG_ERROR(log_support::CHANNEL,
                           "Request %s has not completed in a looooong time!\n",
                           r->to_string().c_str());
        reported.swap(buckets_[current_]);
    }
}

void router_watchdog::stop() {
    {
        std::lock_guard<std::mutex> lock(thread_mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach(); // stopped from its own alarm: it ends when the alarm returns
        else
            thread_.join();
    }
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

std::uint64_t router_watchdog::alarm_count() const {
    auto guard = read_lock();
    return alarms_;
}

} // namespace ombi::router
