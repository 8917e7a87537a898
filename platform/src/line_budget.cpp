/*
 * Lets per_period_ lines through in a period and counts the rest; a period is only rolled over
 * when a call finds it ended.
 */
#include "ombi/platform/line_budget.h"

namespace ombi::platform {

line_budget::line_budget(clock& time, int per_period, clock::duration period)
    : clock_(time), per_period_(per_period), period_(period), since_(time.now()) {}

unsigned long long line_budget::ended_held() {
    const clock::time_point now = clock_.now();
    if (now < period_end())
        return 0;
    const unsigned long long held = held_;
    since_ = now;
    written_ = 0;
    held_ = 0;
    return held;
}

// With per_period_ 2, the third take in a period is refused, and the first take after that period
// sets ended to 1.
bool line_budget::take(unsigned long long& ended) {
    ended = ended_held();
    if (written_ < per_period_) {
        ++written_;
        return true;
    }
    ++held_;
    return false;
}

} // namespace ombi::platform
