/*
 * Checks the rules that pick a new 16-bit cookie and decide whether zero is written over the one
 * on the device. The functions are called with plain values and need no device or fixture, so the
 * rows do not depend on each other. Most cases are tables of inputs and expected results; one test
 * runs through the whole range of draws.
 */
#include <cstdint>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "core/cookie_rules.h"

namespace {

namespace rules = devio::cookie_rules;

// The rows fit one rule: a draw below the seen cookie is used as it is, and any other moves up by
// one. With 0x1234 seen, 0x1233 stays and 0x1234 becomes 0x1235.
TEST(CookieRules, NextCookieAvoidsZeroAndTheSeenCookie) {
    const struct {
        int draw;
        std::uint16_t seen;
        std::uint16_t cookie;
    } rows[] = {
        {1, 0, 2},           // nothing seen: a draw of 1 still moves up, so 1 is never used
        {0xFFFE, 0, 0xFFFF}, // the top
        {0x1234, 0x1234, 0x1235},
        {0x1233, 0x1234, 0x1233},
        {0xFFFE, 0xFFFF, 0xFFFE},
        {0xFFFE, 0xFFFE, 0xFFFF},
        {1, 1, 2},
        {1, 2, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "draw " << row.draw << " seen " << row.seen);
        EXPECT_EQ(rules::nextCookie(row.draw, row.seen), row.cookie);
    }
}

TEST(CookieRules, EveryDrawGivesAUsableCookie) {
    for (std::uint16_t seen : {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{0x8000},
                               std::uint16_t{0xFFFE}, std::uint16_t{0xFFFF}}) {
        SCOPED_TRACE(seen);
        std::set<std::uint16_t> cookies;
        for (int draw = rules::firstDraw; draw <= rules::lastDraw; ++draw) {
            const std::uint16_t c = rules::nextCookie(draw, seen);
            // ASSERT ends the test at the first bad draw; EXPECT could report thousands of them.
            ASSERT_NE(c, 0);
            ASSERT_NE(c, seen);
            cookies.insert(c);
        }
        // One cookie per draw: no value is favoured twice.
        EXPECT_EQ(cookies.size(), static_cast<std::size_t>(rules::lastDraw));
    }
}

// A cookie that was read decides alone: zero or ours is written over, another is left. The dirty
// flag counts only when the read failed.
TEST(CookieRules, WhoseCookieIsHandedBack) {
    const std::uint16_t ours = 0x4242;
    const std::uint16_t theirs = 0x1234;
    const struct {
        const char* what;
        // An empty optional means the read failed, which is not the same as a cookie of 0.
        std::optional<std::uint16_t> onDevice;
        std::uint16_t ours;
        bool dirty;
        bool shutdownWrites;
    } rows[] = {
        {"our cookie", ours, ours, false, true},
        {"our cookie, dirty", ours, ours, true, true},
        {"no cookie on the device", 0, ours, false, true},
        {"no cookie on either side", 0, 0, false, true},
        {"another host's cookie stays", theirs, ours, false, false},
        {"another host's cookie stays even when dirty", theirs, ours, true, false},
        {"another host's cookie while we hold none", theirs, 0, true, false},
        {"unreadable, dirty: reset blind", std::nullopt, ours, true, true},
        {"unreadable, not dirty: leave it", std::nullopt, ours, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(rules::shutdownWritesZero(row.onDevice, row.ours, row.dirty), row.shutdownWrites);
    }
}

// Stricter than the shutdown rule, as only equal cookies pass. With 0 on the device and 0x4242 as
// ours, shutdown writes, but here a zero on one side alone is a mismatch.
TEST(CookieRules, DeactivationWritesOnlyOverItsOwnCookie) {
    EXPECT_TRUE(rules::deactivationWritesZero(0x4242, 0x4242));
    EXPECT_TRUE(rules::deactivationWritesZero(0, 0));
    EXPECT_FALSE(rules::deactivationWritesZero(0x1234, 0x4242));
    EXPECT_FALSE(rules::deactivationWritesZero(0, 0x4242));
    EXPECT_FALSE(rules::deactivationWritesZero(0x4242, 0));
}

} // namespace
