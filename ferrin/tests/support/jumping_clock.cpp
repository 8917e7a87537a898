/*
 * A clock for tests: a wait moves the time straight to its deadline and notes how long it would
 * have lasted, instead of blocking.
 */
#include "support/jumping_clock.h"

namespace ferrin_testing {

jumping_clock::time_point jumping_clock::now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
}

// The lock and condition variable go unused, so the caller's mutex stays held through the jump.
bool jumping_clock::wait_until(std::unique_lock<std::mutex>&, std::condition_variable&,
                               time_point deadline, const std::function<bool()>& ready) {
    if (ready())
        return true;
    sleep_until(deadline);
    return ready();
}

void jumping_clock::sleep_until(time_point deadline) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (deadline > now_) {
        sleeps_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now_));
        now_ = deadline;
    } else {
        // A deadline already reached still counts as a wait, and the time never runs backwards.
        sleeps_.push_back(std::chrono::milliseconds(0));
    }
}

std::vector<std::chrono::milliseconds> jumping_clock::sleeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
}

} // namespace ferrin_testing
