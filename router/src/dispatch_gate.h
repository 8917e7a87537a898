#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <ombi/router/endpoint_base.h>

namespace ombi::router {

// The router's registrations hold this, not the endpoint: a request that reaches a route
// after its endpoint began to go away finds the gate closed, and the endpoint's destructor
// waits until the dispatches that got in before have left.
class endpoint_base::dispatch_gate {
public:
    explicit dispatch_gate(endpoint_base* target) : target_(target) {}

    // Null when the gate is closed; otherwise the caller must call leave() afterwards.
    endpoint_base* enter() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!target_)
            return nullptr;
        inside_.push_back(std::this_thread::get_id());
        return target_;
    }

    void leave() {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find(inside_.begin(), inside_.end(), std::this_thread::get_id());
        if (it != inside_.end())
            inside_.erase(it);
        left_.notify_all();
    }

    // Returns the number of dispatches it waited for. Dispatches on the calling thread
    // (an endpoint whose own handler drops its last reference) are not waited for: they
    // are further up this very stack.
    std::size_t close_and_wait(const std::function<void(std::size_t)>& before_waiting) {
        std::unique_lock<std::mutex> lock(mutex_);
        target_ = nullptr;
        const auto others = [this] {
            const auto me = std::this_thread::get_id();
            return static_cast<std::size_t>(
                std::count_if(inside_.begin(), inside_.end(), [me](auto id) { return id != me; }));
        };
        const std::size_t waited = others();
        if (waited == 0)
            return 0;
        if (before_waiting) {
            lock.unlock();
            before_waiting(waited);
            lock.lock();
        }
        left_.wait(lock, [&] { return others() == 0; });
        return waited;
    }

private:
    std::mutex mutex_;
    std::condition_variable left_;
    endpoint_base* target_;
    std::vector<std::thread::id> inside_;
};

} // namespace ombi::router
