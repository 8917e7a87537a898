/*
 * Checks UTC text for fixed second counts, one of them a leap day, then the starting value and
 * stepping of the manual clock and a lower bound for the real one.
 */
#include <ombi/platform/wall_clock.h>

#include <gtest/gtest.h>

namespace {

TEST(WallClock, IsoTextAndAManualClock) {
    const struct {
        std::uint64_t seconds;
        const char* text;
    } rows[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1639470499, "2021-12-14T08:28:19Z"},
        {951782400, "2000-02-29T00:00:00Z"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ombi::platform::wall_clock::iso8601_utc(row.seconds), row.text);
    ombi::platform::manual_wall_clock clock;
    EXPECT_EQ(clock.iso8601_utc(), "2021-12-14T08:28:19Z");
    // The manual clock starts at 1639470499, so 41 more seconds give 1639470540.
    clock.advance(41);
    EXPECT_EQ(clock.seconds_since_epoch(), 1639470540u);
    // The real clock reads after this code was written.
    EXPECT_GT(ombi::platform::real_wall_clock().seconds_since_epoch(), 1765000000u);
}

} // namespace
