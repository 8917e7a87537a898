#pragma once

#include <chrono>
#include <cstdint>

#include <ombi/platform/clock.h>

namespace ombi::router {

// The deadline `milliseconds` from now on `clock`. A span beyond the clock's range (a caller
// that means "for ever") is held at time_point::max() instead of wrapping into the past; a
// span of zero or less is now.
inline ombi::platform::clock::time_point deadline_in(ombi::platform::clock& clock,
                                                     std::int64_t milliseconds) {
    using duration = ombi::platform::clock::duration;
    constexpr std::int64_t widest =
        std::chrono::duration_cast<std::chrono::milliseconds>(duration::max()).count();
    if (milliseconds >= widest)
        return ombi::platform::clock::time_point::max();
    return clock.deadline_after(std::chrono::milliseconds(milliseconds));
}

} // namespace ombi::router
