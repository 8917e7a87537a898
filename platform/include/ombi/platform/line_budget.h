#pragma once

#include <cstdint>

#include "ombi/platform/clock.h"

// How many log lines what outside peers cause may take. A peer that sends records without end
// (refused ones, or ones that are dropped) must not grow the log with each: up to `per_period`
// lines are written in a period, the rest are counted, and the count of a period that has
// ended is handed back once for one summing line.
//
//   line_budget lines(clock, 16, std::chrono::seconds(3));
//   unsigned long long held = 0;
//   const bool may = lines.take(held);
//   if (held != 0) log("%llu more lines ... were not logged", held);
//   if (may) log(the line);
//   ... and, where a loop can wake at period_end() while holding(), lines.ended_held().
//
// Not thread-safe: each owner calls it from its one thread.

namespace ombi::platform {

class line_budget {
public:
    // Periods are measured on `time`, which must outlive this.
    line_budget(clock& time, int per_period, clock::duration period);

    // Whether one more line may be written now; a line that may not is counted. `ended_held`
    // is set to the count of a period that ended before now (0 for none), which starts over.
    bool take(unsigned long long& ended_held);

    // The count of lines held back in a period that has ended (0 when none, or while the
    // period runs on); a new period begins.
    unsigned long long ended_held();

    // Lines were held back in the current period, whose end is period_end().
    bool holding() const { return held_ != 0; }
    clock::time_point period_end() const { return clock::later(since_, period_); }

private:
    clock& clock_;
    const int per_period_;
    const clock::duration period_;
    clock::time_point since_;
    int written_ = 0;
    unsigned long long held_ = 0;
};

} // namespace ombi::platform
