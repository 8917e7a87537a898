#pragma once

#include <chrono>
#include <thread>

#include "ombi/platform/clock.h"

namespace ombi::testing {

// Polls `condition` until it holds or `limit` of real time has passed; returns whether it
// holds. For effects that other threads bring about: the limit only bounds a failing test, so
// it is generous, and a passing test never waits for it.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto& real = ombi::platform::real_clock();
    const auto deadline = real.deadline_after(limit);
    while (!condition()) {
        if (real.now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace ombi::testing
