#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "ombi/platform/clock.h"

namespace ferrin_testing {

// A clock whose sleeps return at once, moving its time to their deadline, and that keeps each
// sleep's length: for code that waits between attempts, so a test counts the waits instead of
// sitting through them.
class jumping_clock : public ombi::platform::clock {
public:
    time_point now() const override;
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    time_point deadline, const std::function<bool()>& ready) override;
    void sleep_until(time_point deadline) override;

    std::vector<std::chrono::milliseconds> sleeps() const;

private:
    mutable std::mutex mutex_;
    time_point now_{};
    std::vector<std::chrono::milliseconds> sleeps_;
};

} // namespace ferrin_testing
