/*
 * Replays short sequences of reports against a fresh budget for each row and compares, report by
 * report, who is told to give way. State carries over within a row, so the order of its steps is
 * part of the case. A report replaces the holder's earlier amount: a at 30 and then 20 counts as
 * 20.
 */
#include "unfinished_budget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ombi::api::testing {
namespace {

using bytes_of = unfinished_budget::bytes_of;

// Which holders a budget of 100 bytes picks, as holders a, b, c, d report what they hold.
TEST(UnfinishedBudgetOrder, TheHolderUnmovingTheLongestGivesWayHoweverMuchItHolds) {
    struct step {
        char holder;
        std::size_t bytes;
        std::string picked; // holders picked at this report, in order
    };
    const struct {
        const char* name;
        bytes_of kind;
        std::vector<step> steps;
    } rows[] = {
        {"outgoing: a reader of a large message stays, those that read nothing go",
         bytes_of::outgoing,
         {{'a', 30, ""}, {'b', 30, ""}, {'c', 30, ""}, {'d', 50, "ab"}}},
        {"outgoing: a peer that read some moved; one sent more did not",
         bytes_of::outgoing,
         {{'a', 30, ""}, {'b', 30, ""}, {'a', 20, ""}, {'b', 40, ""}, {'c', 50, "b"}}},
        {"outgoing: held again after nothing is a move",
         bytes_of::outgoing,
         {{'a', 40, ""}, {'b', 40, ""}, {'a', 0, ""}, {'a', 10, ""}, {'c', 60, "b"}}},
        {"outgoing: the mover goes only when no other is left",
         bytes_of::outgoing,
         {{'a', 30, ""}, {'b', 90, "a"}, {'b', 120, "b"}}},
        {"incoming: every report is a move, a fast sender stays",
         bytes_of::incoming,
         {{'a', 30, ""}, {'b', 30, ""}, {'c', 10, ""}, {'a', 30, ""}, {'c', 60, "b"}}},
        {"incoming: a dribbler that sent again moved",
         bytes_of::incoming,
         {{'a', 40, ""}, {'b', 40, ""}, {'a', 41, ""}, {'c', 30, "b"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        unfinished_budget budget(100, row.kind);
        const char names[] = "abcd";
        for (std::size_t i = 0; i < row.steps.size(); ++i) {
            const step& s = row.steps[i];
            std::string picked;
            // A holder is known by its address alone, here that of its letter in names, so reading
            // through the pointer gives the letter back. Holders must therefore stay within a to
            // d.
            for (const auto& o : budget.hold(&names[s.holder - 'a'], s.bytes))
                picked += *static_cast<const char*>(o.holder);
            EXPECT_EQ(picked, s.picked) << "at report " << i;
            // The picked holders' bytes must already be out of the total when hold returns: in the
            // first row d brings it to 140, and dropping a and b leaves 80.
            EXPECT_LE(budget.total(), budget.limit());
        }
    }
}

} // namespace
} // namespace ombi::api::testing
