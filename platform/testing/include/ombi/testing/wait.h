#pragma once

#include <chrono>
#include <functional>

// Polling for an effect that another thread brings about. The limit is generous on purpose:
// a passing test returns as soon as the condition holds, and only a failing one waits it out.
// Never use this to wait for time to pass: step a manual_clock instead.

namespace ombi::testing {

// Calls `condition` every millisecond until it returns true (then true) or `limit` has passed
// in real time (then false, after one last check).
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace ombi::testing
