/*
 * Runs a line limiter through scripted steps on a clock moved by hand, so periods end without
 * sleeping. budget_run makes a new limiter for each script and turns its answers into one string,
 * which the table compares with the expected one. The held-back count can come out through take or
 * ended_held, and whichever asks first after the period's end gets it.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ombi/platform/clock.h"
#include "ombi/platform/line_budget.h"

namespace {

using namespace std::chrono_literals;
using ombi::platform::line_budget;
using ombi::platform::manual_clock;

// What a run of line attempts writes: "L" for a line, "-" for one held back, and "+N" where
// the sum of a period that ended is handed back; a number alone moves the clock (ms).
std::string budget_run(const std::vector<std::string>& steps) {
    manual_clock time;
    line_budget lines(time, 2, 1000ms);
    std::string out;
    for (const std::string& step : steps) {
        if (step == "take") {
            unsigned long long held = 0;
            const bool may = lines.take(held);
            // Zero means there is no sum to report. The sum goes ahead of the line's own letter,
            // as in "+1L".
            if (held != 0)
                out += "+" + std::to_string(held);
            out += may ? "L" : "-";
        } else if (step == "end") {
            if (const auto held = lines.ended_held())
                out += "+" + std::to_string(held);
            out += lines.holding() ? "h" : ".";
        } else {
            time.advance(std::chrono::milliseconds(std::stoi(step)));
        }
    }
    return out;
}

TEST(LineBudget, WritesItsLinesAPeriodAndSumsTheRestOnce) {
    // In the fourth row four takes at 0 ms leave two held. At 999 ms the period still runs, giving
    // "h"; at 1000 ms "end" gives "+2." and the next one just ".".
    struct row {
        const char* what;
        std::vector<std::string> steps;
        const char* expected;
    } rows[] = {
        {"within the budget", {"take", "take"}, "LL"},
        {"past it: held back", {"take", "take", "take", "take"}, "LL--"},
        {"the sum comes with the next line of a new period",
         {"take", "take", "take", "1000", "take", "take", "take"},
         "LL-+1LL-"},
        {
            "the sum also comes without a line, at the period's end",
            {"take", "take", "take", "take", "999", "end", "1", "end", "end"},
            "LL--h+2..",
        },
        {"a period with nothing held hands back nothing", {"take", "5000", "take", "end"}, "LL."},
        {"a long quiet starts a fresh period",
         {"take", "take", "take", "60000", "take", "take"},
         "LL-+1LL"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(budget_run(r.steps), r.expected);
    }
}

} // namespace
