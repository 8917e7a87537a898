#include "ombi/util/generic_timer.h"

#include <chrono>
#include <stdexcept>

namespace ombi::util {

generic_timer::generic_timer(std::int64_t interval_ms, std::function<void()> callback,
                             bool start_now, bool single_shot, ::ombi::platform::clock& clock)
    : interval_ms_(interval_ms), callback_(std::move(callback)), clock_(clock) {
    shots_ = -1;
    set_single_shot(single_shot);
    if (start_now)
        start();
}

generic_timer::~generic_timer() {
    stop();
    callback_ = nullptr;
}

void generic_timer::set_single_shot(bool single_shot) {
    if (running_.load())
        throw std::runtime_error("You cannot set the single shot property of a running timer!");
    if (!single_shot)
        shots_ = -1;
    else if (shots_.load() < 0)
        shots_ = 0;
}

void generic_timer::start() {
    std::lock_guard<std::recursive_mutex> control(control_mutex_);
    if (thread_ && thread_->get_id() == std::this_thread::get_id()) {
        // Restart from inside the callback: the running loop sees the added shot (and goes
        // on even when the callback had stopped the timer first).
        if (shots_.load() >= 0)
            ++shots_;
        active_ = true;
        return;
    }
    // From any other thread a restart leaves exactly one firing due for a single-shot
    // timer, one interval from now, however many were pending before.
    const std::int32_t shots = shots_.load() >= 0 ? 1 : -1;
    stop();
    shots_ = shots;
    active_ = true;
    thread_ = std::make_unique<std::thread>(&generic_timer::loop, this);
}

void generic_timer::stop() {
    std::lock_guard<std::recursive_mutex> control(control_mutex_);
    if (!thread_)
        return;
    active_ = false;
    if (shots_.load() >= 0)
        shots_ = 0;
    if (thread_->get_id() == std::this_thread::get_id())
        return; // inside the callback: the loop ends once it returns
    {
        // Taking the wait mutex orders this wake-up after the loop's check of the flag, so
        // it cannot be lost; it also waits for a callback that is running.
        std::lock_guard<std::mutex> wait(wait_mutex_);
    }
    wait_cv_.notify_all();
    thread_->join();
    thread_.reset();
}

void generic_timer::loop() {
    running_ = true;
    while (active_.load()) {
        std::unique_lock<std::mutex> wait(wait_mutex_);
        const auto deadline = clock_.deadline_after(std::chrono::milliseconds(interval_ms_));
        clock_.wait_until(wait, wait_cv_, deadline, [this] { return !active_.load(); });
        if (!active_.load())
            break;
        callback_();
        std::int32_t shots = shots_.load();
        while (shots > 0 && !shots_.compare_exchange_weak(shots, shots - 1)) {
        }
        if (shots == 1 || shots == 0)
            break;
    }
    running_ = false;
}

} // namespace ombi::util
