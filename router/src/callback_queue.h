#pragma once

#include <functional>
#include <memory>

namespace ombi::util {
class dp_queue;
} // namespace ombi::util

namespace ombi::router::callback_queue {

// The process-wide "router callback" queue: made by the first router that asks for it and
// gone when the last router lets go of it. Completion callbacks run there, never on the
// completing thread, so a completion under a router lock cannot reach back into the router.
std::shared_ptr<ombi::util::dp_queue> acquire();
// False when no router holds the queue any more; the job is then dropped.
bool post(std::function<void()> job);
// Waits until every job posted so far (and whatever those post in turn) has run. A
// callback that calls it does not wait for itself.
void drain();

} // namespace ombi::router::callback_queue
