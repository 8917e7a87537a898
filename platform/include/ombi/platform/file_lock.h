#pragma once

#include <chrono>
#include <functional>

#include "ombi/platform/clock.h"

// Taking a flock that another process of the user may hold. A holder that never lets go (a
// hung program, or one that takes the lock to hold the others back) would keep a blocking flock
// waiting for ever, and with it the program's start or the updater's run. Every flock the
// program waits for is taken here instead: it waits for at most a limit of the caller's clock,
// after which the caller fails with a line that says so. The wait is interrupted with the
// real-time signal SIGRTMIN + 3, which this installs a handler of its own for (and which
// nothing else in the program may use).

namespace ombi::platform {

// How long a lock of the program's own files is waited for: its holders keep it for one read
// or write of a small file.
inline constexpr std::chrono::seconds file_lock_limit{3};
// While the lock changes hands (writers come and go, the file they write changes), the wait
// goes on, for at most this many limits in all.
inline constexpr int file_lock_progress_factor = 10;

// Takes flock `operation` (LOCK_EX or LOCK_SH) on `fd`, waiting at most `limit` of `time`
// while another open file holds a lock that excludes it. When `progressed` is given, it is
// asked each time a limit has passed whether the holders made progress since it was last asked
// (such as a change of the file they guard); while they do, the wait goes on, for at most
// file_lock_progress_factor limits in all. Returns 0 once it is held, EWOULDBLOCK when the wait
// ended first, or the errno of another failure.
[[nodiscard]] int lock_file_within(int fd, int operation, clock::duration limit = file_lock_limit,
                                   clock& time = real_clock(),
                                   const std::function<bool()>& progressed = {});

} // namespace ombi::platform
