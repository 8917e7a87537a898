#pragma once

#include <chrono>
#include <functional>

namespace ombi::devices::testing {

// Runs the provider thread's event loop (the test's main thread, where the provider's slots
// run) until `condition` holds or `limit` of real time has passed; returns whether it holds.
bool pump_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(20));
// Runs the event loop for what is queued now (and what that queues, a few rounds).
void pump();

} // namespace ombi::devices::testing
