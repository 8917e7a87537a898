#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "ombi/platform/clock.h"

namespace ombi::util {

class dp_queue;

// The process-wide "background" queue.

// Creates the queue once, measuring its delays on `clock` (which must outlive it); does
// nothing when it exists, whatever the clock.
void create_background_queue(::ombi::platform::clock& clock = ::ombi::platform::real_clock());
// Drops the process-wide references; the queue goes when its last user lets go of it.
// Jobs still waiting or scheduled then never run.
void destroy_background_queue();
// The queue, or null outside create/destroy.
std::shared_ptr<dp_queue> background_queue();

// Run `function` on the background queue, now or after `delay_us` microseconds.
// Calling them while the queue does not exist throws std::logic_error.
// A negative delay throws platform::kit::kit_exception (ERROR_INVALID_PARAMETER).
void post_background(std::function<void()> function);
void post_background_after(std::int64_t delay_us, std::function<void()> function);

} // namespace ombi::util
