#include "ombi/platform/accept_backoff.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ombi/platform/clock.h"
#include "ombi/testing/log_capture.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* pacing_starts =
    "Connections to the test server come faster than 100 a second: accepting at most that many "
    "until they slow down.\n";

int pace_test_lines_starting(const ombi::testing::log_capture& log, const std::string& start) {
    int n = 0;
    for (const auto& line : log.lines())
        n += line.message.rfind(start, 0) == 0;
    return n;
}

// Takes every accept the pace allows now; returns how many. Stops after far more than any
// bucket holds, so that a pace that never waits fails the count rather than hanging the test.
int pace_test_take_all(ombi::platform::accept_backoff& pace) {
    constexpr int most = 10000;
    int taken = 0;
    while (taken < most && pace.pace() == 0ms) {
        pace.accepted();
        ++taken;
    }
    return taken;
}

} // namespace

// The bucket: a burst at once, then one accept each hundredth of a second of the clock,
// refilled by quiet time up to the burst and never beyond it.
TEST(AcceptPace, BurstThenRateRefilledByQuietTimeUpToTheBurst) {
    struct step {
        const char* what;
        std::chrono::milliseconds advance; // before taking
        int taken;                         // accepts the pace allows then
        std::chrono::milliseconds wait;    // what the next one waits for
    };
    const std::vector<step> steps = {
        {"a full bucket at the start", 0ms, 100, 10ms},
        {"nothing comes back before a token's time", 9ms, 0, 1ms},
        {"one token for each 10 ms", 1ms, 1, 10ms},
        {"a part of a token is kept", 15ms, 1, 5ms},
        {"several tokens at once", 35ms, 4, 10ms},
        {"a quiet half second refills half the bucket", 500ms, 50, 10ms},
        {"a long quiet time refills no more than the bucket", 1h, 100, 10ms},
        {"and the rate holds after it", 20ms, 2, 10ms},
    };
    ombi::platform::manual_clock clock;
    ombi::platform::accept_backoff pace("api", clock, "the test server");
    for (const auto& s : steps) {
        clock.advance(s.advance);
        EXPECT_EQ(pace_test_take_all(pace), s.taken) << s.what;
        EXPECT_EQ(pace.pace(), s.wait) << s.what;
        EXPECT_EQ(pace.retry_at(), clock.now() + s.wait) << s.what;
        EXPECT_FALSE(pace.due()) << s.what;
    }
}

// One line when connections start to wait, one when the bucket is full again; none for the
// connections between.
TEST(AcceptPace, LogsOncePerEpisodeNeverPerConnection) {
    ombi::testing::log_capture log;
    ombi::platform::manual_clock clock;
    ombi::platform::accept_backoff pace("api", clock, "the test server");
    ASSERT_EQ(pace_test_take_all(pace), 100);
    EXPECT_FALSE(pace.pacing()) << "a burst within the bucket is not paced";
    EXPECT_EQ(log.lines().size(), 0u);
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(pace.pace(), 10ms);
        clock.advance(10ms);
        ASSERT_EQ(pace.pace(), 0ms);
        pace.accepted();
    }
    EXPECT_TRUE(pace.pacing());
    EXPECT_EQ(log.count(pacing_starts), 1);
    EXPECT_TRUE(log.has("api", ombi::platform::kit::LOG_LEVEL_WARNING, pacing_starts));
    EXPECT_EQ(log.lines().size(), 1u);

    // Quiet for less than the bucket's time: still the same episode.
    clock.advance(990ms);
    EXPECT_EQ(pace.pace(), 0ms);
    EXPECT_TRUE(pace.pacing());
    clock.advance(10ms);
    EXPECT_EQ(pace.pace(), 0ms);
    EXPECT_FALSE(pace.pacing());
    EXPECT_TRUE(log.has("api", ombi::platform::kit::LOG_LEVEL_INFO,
                        "Connections to the test server come at an ordinary pace again (500 "
                        "waited their turn).\n"));
    EXPECT_EQ(log.lines().size(), 2u);

    // An empty bucket with nobody waiting is no episode; one that waits starts one, once.
    pace_test_take_all(pace);
    EXPECT_EQ(pace.pace(), 10ms);
    clock.advance(2s);
    pace.accepted(); // it came long after its turn
    EXPECT_FALSE(pace.pacing());
    pace_test_take_all(pace);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(pace.pace(), 10ms);
        clock.advance(10ms);
        pace.accepted();
    }
    EXPECT_TRUE(pace.pacing());
    EXPECT_EQ(log.count(pacing_starts), 2);
    EXPECT_EQ(pace_test_lines_starting(log, "Connections to the test server"), 3);
}

// A shortage of descriptors and the pace share retry_at(): each says when the next attempt is.
TEST(AcceptPace, TheShortageBackOffStillCounts) {
    ombi::testing::log_capture log;
    ombi::platform::manual_clock clock;
    ombi::platform::accept_backoff backoff("api", clock, "the test server");
    EXPECT_TRUE(backoff.due());
    EXPECT_EQ(backoff.failed("accept failed: Too many open files"), 50ms);
    EXPECT_EQ(backoff.failed("accept failed: Too many open files"), 100ms);
    EXPECT_FALSE(backoff.due());
    EXPECT_EQ(backoff.pace(), 0ms) << "a failed attempt takes no token";
    backoff.accepted();
    EXPECT_FALSE(backoff.short_of_resources());
    EXPECT_TRUE(backoff.due());
    EXPECT_EQ(log.count("Accepting connections again.\n"), 1);
    EXPECT_EQ(pace_test_take_all(backoff), 99);
}

// Connections turned away at once (another user's) are no turn of the pace: however many come,
// those served still find the whole bucket; and such a connection, too, shows that accepting
// works again after a shortage.
TEST(AcceptPace, ConnectionsTurnedAwayTakeNoTurnButEndAShortage) {
    ombi::testing::log_capture log;
    ombi::platform::manual_clock clock;
    ombi::platform::accept_backoff backoff("api", clock, "the test server");
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(backoff.pace(), 0ms) << i;
        backoff.turned_away();
    }
    EXPECT_FALSE(backoff.pacing());
    EXPECT_EQ(pace_test_take_all(backoff), 100);
    clock.advance(1s);
    EXPECT_EQ(backoff.failed("accept failed: Too many open files"), 50ms);
    clock.advance(50ms);
    backoff.turned_away();
    EXPECT_FALSE(backoff.short_of_resources());
    EXPECT_TRUE(backoff.due());
    EXPECT_EQ(log.count("Accepting connections again.\n"), 1);
    EXPECT_EQ(pace_test_take_all(backoff), 100);
    EXPECT_EQ(pace_test_lines_starting(log, "Connections to the test server"), 0);
}
