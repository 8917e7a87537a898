/*
 * Checks when a session's collected events are reported as due: at an event count, at a byte total
 * or at the end of an interval. A test puts limits into the flag stores, builds the policy over
 * one session with make_policy(), then drives it by reevaluate_policies(), flag change
 * notifications or the manual clocks. Results come back through a callback that records reasons,
 * and through the status and telemetry flags. What the start should see, in the stores or the
 * session, has to be set before make_policy().
 */
#include "../src/session_data.h"
#include "../src/submission_policy.h"

#include "support/corvel_logs.h"

#include <ombi/corvel/flags.h>
#include <ombi/platform/clock.h>
#include <ombi/platform/wall_clock.h>
#include <ombi/testing/eventually.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace ombi::corvel;
using aggregator::session_data;
using policy_type = aggregator::analytic_event_aggregator_policy<session_data>;

class CorvelPolicy : public ::testing::Test {
protected:
    void SetUp() override { destroy_flag_stores(); }
    void TearDown() override {
        // The policy goes before the stores it writes to. It must also go before the fixture's
        // members: mutex_ and reasons_ are declared after policy_ and so destroyed first, while
        // its callback still uses them.
        policy_.reset();
        destroy_flag_stores();
    }

    // Takes session_ as it stands at the call. The assignment builds the new policy before it
    // releases an old one, so the loops below reset policy_ between rows.
    void make_policy() {
        policy_ = policy_type::create(
            session_,
            [this](std::shared_ptr<session_data>, std::string reason) {
                std::lock_guard<std::mutex> lock(mutex_);
                reasons_.push_back(std::move(reason));
            },
            [this](std::shared_ptr<session_data>) { ++pending_at_start_; }, clock_, wall_);
    }
    // Returns a copy, so that a test can compare it without the lock while the timer may still add
    // a reason.
    std::vector<std::string> reasons() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reasons_;
    }
    // A flag that is not stored fails the test but does not end it: the caller goes on with 0.
    std::uint64_t status(status_flag f) const {
        std::uint64_t v = 0;
        EXPECT_TRUE(status_flags().get_number(f, v));
        return v;
    }
    std::uint64_t telemetry(telemetry_flag f) const {
        std::uint64_t v = 0;
        EXPECT_TRUE(telemetry_flags().get_number(f, v));
        return v;
    }
    // Ids start again at "e0" in each call. CountComesBeforeSize relies on such a repeated id
    // counting as one more event.
    void add_events(int n, std::uint64_t size) {
        for (int i = 0; i < n; ++i)
            session_->add_active_event("g", "e" + std::to_string(i), size, {});
    }

    // Declared first and so destroyed last: it still collects while the other members go away.
    corvel_test::corvel_logs logs_;
    // Drives the timer's wait, while wall_ gives the epoch seconds for resets and plans. Neither
    // moves the other, so a test that lets an interval pass advances both.
    ombi::platform::manual_clock clock_;
    ombi::platform::manual_wall_clock wall_{1700000000};
    std::shared_ptr<session_data> session_ = std::make_shared<session_data>(wall_);
    std::shared_ptr<policy_type> policy_;
    mutable std::mutex mutex_;
    std::vector<std::string> reasons_;
    std::atomic<int> pending_at_start_{0};
};

TEST_F(CorvelPolicy, FirstStartWritesTheDefaultsAndPlansAFullInterval) {
    make_policy();
    EXPECT_EQ(status(status_flag::maximum_request_size_bytes), 100000u);
    EXPECT_EQ(status(status_flag::submission_interval_minutes), 2880u);
    EXPECT_EQ(status(status_flag::maximum_events_per_request), 100u);
    EXPECT_EQ(telemetry(telemetry_flag::last_timer_reset), 0u);
    // 2880 minutes are 172,800 seconds, so the first plan is 1700172800.
    EXPECT_EQ(telemetry(telemetry_flag::next_timer_reset), 1700000000u + 2880u * 60u);
    EXPECT_TRUE(policy_->timer_running());
    EXPECT_TRUE(reasons().empty());
}

TEST_F(CorvelPolicy, LimitsAreClampedAndWrittenBack) {
    struct row {
        status_flag flag;
        std::uint64_t set, effective;
    };
    // The interval is held to 1 to 10080 minutes (a week) and the request size to 1 to 8,000,000
    // bytes; the event count is capped at 100,000. A value in range, such as 7, stays as it is.
    const row rows[] = {
        {status_flag::submission_interval_minutes, 0, 1},
        {status_flag::submission_interval_minutes, 20000, 10080},
        {status_flag::maximum_request_size_bytes, 9000000, 8000000},
        {status_flag::maximum_request_size_bytes, 0, 1},
        {status_flag::maximum_events_per_request, 200000, 100000},
        {status_flag::maximum_events_per_request, 7, 7},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.flag));
        SCOPED_TRACE(r.set);
        // At start...
        destroy_flag_stores();
        status_flags().set_number(r.flag, r.set);
        make_policy();
        EXPECT_EQ(status(r.flag), r.effective);
        // ...and while running.
        status_flags().set_number(r.flag, 50);
        // 50 is in range for each of the three limits. Passing through it makes the next change a
        // real one: 20000 would otherwise clamp to the 10080 already in force since the start.
        status_flags().notify_change(r.flag);
        status_flags().set_number(r.flag, r.set);
        status_flags().notify_change(r.flag);
        EXPECT_EQ(status(r.flag), r.effective);
        policy_.reset();
    }
    // The last row left 7 in the store, and a new policy picks it up from there.
    make_policy();
    EXPECT_EQ(policy_->maximum_events_per_request(), 7u);
}

// Three events of 10 bytes reach the count of 3 with only 30 of 100 bytes. The fourth makes it 4
// events and 230 bytes, and the count's reason still wins. The callback only records, so the
// events stay active and are reported again.
TEST_F(CorvelPolicy, CountComesBeforeSize) {
    status_flags().set_number(status_flag::maximum_events_per_request, 3);
    status_flags().set_number(status_flag::maximum_request_size_bytes, 100);
    make_policy();
    add_events(2, 10);
    policy_->reevaluate_policies(false);
    EXPECT_TRUE(reasons().empty());
    add_events(1, 10); // exactly the limit
    policy_->reevaluate_policies(false);
    add_events(1, 200); // both limits: the count's reason
    policy_->reevaluate_policies(false);
    session_ = std::make_shared<session_data>(wall_);
    EXPECT_EQ(reasons(), (std::vector<std::string>{"Reached the number of events threshold",
                                                   "Reached the number of events threshold"}));
}

TEST_F(CorvelPolicy, SizeAloneReachesItsLimit) {
    status_flags().set_number(status_flag::maximum_request_size_bytes, 100);
    make_policy();
    add_events(1, 99);
    policy_->reevaluate_policies(false);
    // 99 bytes stay below the limit; 99 + 1 = 100 reaches it, so the limit itself counts.
    add_events(1, 1);
    policy_->reevaluate_policies(false);
    EXPECT_EQ(reasons(), (std::vector<std::string>{"Reached the number of bytes threshold"}));
    EXPECT_EQ(session_->get_last_reset(), 1700000000u);
}

TEST_F(CorvelPolicy, AnIntervalWithNoEventsStillResetsAndStartsAnother) {
    make_policy();
    // The timer has to be waiting before the clock moves, or the advance could pass it by.
    ASSERT_TRUE(clock_.wait_for_waiters(1));
    // The wall time moves first, because the reset takes its time from it when the timer fires.
    wall_.advance(2880 * 60);
    clock_.advance(std::chrono::minutes(2880) - std::chrono::seconds(1));
    EXPECT_TRUE(reasons().empty());
    clock_.advance(std::chrono::seconds(1));
    ASSERT_TRUE(ombi::testing::eventually([&] { return reasons().size() == 1; }));
    EXPECT_EQ(reasons()[0], "Reached submission interval threshold");
    EXPECT_TRUE(logs_.has("info", "Timer for sending a request at an interval has timed out."));
    const std::uint64_t reset = 1700000000u + 2880u * 60u;
    EXPECT_EQ(session_->get_last_reset(), reset);
    // The next plan may be written after the reason is recorded, so it is waited for: 1700172800 +
    // 172,800 = 1700345600.
    ASSERT_TRUE(ombi::testing::eventually(
        [&] { return telemetry(telemetry_flag::next_timer_reset) == reset + 2880u * 60u; }));
    EXPECT_EQ(telemetry(telemetry_flag::last_timer_reset), reset);
}

TEST_F(CorvelPolicy, TheDeadlineCountsFromTheStoredLastReset) {
    struct row {
        const char* name;
        std::int64_t last_reset_offset; // from the wall time; 0 stands for "never"
        bool at_once;
        // Read only for rows that do not fire at once.
        std::uint64_t next_offset;
    };
    // A last reset 1000 minutes back leaves 2880 - 1000 = 1880 minutes. One in the future, or 2881
    // minutes back, makes the reset due at once.
    const row rows[] = {
        {"never reset", 0, false, 2880 * 60},
        {"in the future", 3600, true, 0},
        {"more than one interval back", -2881 * 60, true, 0},
        {"mid-interval (a restart)", -1000 * 60, false, 1880 * 60},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        destroy_flag_stores();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            reasons_.clear();
        }
        session_ = std::make_shared<session_data>(wall_);
        if (r.last_reset_offset != 0)
            session_->set_last_reset(wall_.seconds_since_epoch() + r.last_reset_offset, {});
        make_policy();
        if (r.at_once) {
            EXPECT_TRUE(ombi::testing::eventually([&] { return reasons().size() == 1; }));
        } else {
            EXPECT_TRUE(reasons().empty());
            EXPECT_EQ(telemetry(telemetry_flag::next_timer_reset),
                      wall_.seconds_since_epoch() + r.next_offset);
        }
        policy_.reset();
    }
}

// With the last reset 60 minutes ago, 2880 leaves 2820 minutes and 120 leaves 60. An interval of
// 30 ended half an hour ago, so it fires at once.
TEST_F(CorvelPolicy, ANewIntervalCountsFromTheLastReset) {
    session_->set_last_reset(wall_.seconds_since_epoch() - 60 * 60, {});
    make_policy();
    const auto planned = telemetry(telemetry_flag::next_timer_reset);
    EXPECT_EQ(planned, wall_.seconds_since_epoch() + (2880 - 60) * 60);
    status_flags().set_number(status_flag::submission_interval_minutes, 2880); // unchanged
    status_flags().notify_change(status_flag::submission_interval_minutes);
    EXPECT_EQ(telemetry(telemetry_flag::next_timer_reset), planned);
    status_flags().set_number(status_flag::submission_interval_minutes, 120);
    status_flags().notify_change(status_flag::submission_interval_minutes);
    EXPECT_EQ(telemetry(telemetry_flag::next_timer_reset), wall_.seconds_since_epoch() + 60 * 60);
    EXPECT_TRUE(reasons().empty());
    status_flags().set_number(status_flag::submission_interval_minutes, 30); // already passed
    status_flags().notify_change(status_flag::submission_interval_minutes);
    EXPECT_TRUE(ombi::testing::eventually([&] { return reasons().size() == 1; }));
}

TEST_F(CorvelPolicy, PendingJobsAtStartAreHandedOn) {
    add_events(2, 10);
    session_->mark_pending(session_, "r", {});
    make_policy();
    // One mark_pending() call covers both events, so the callback runs once. It is read without
    // waiting: it must have run before create() returns.
    EXPECT_EQ(pending_at_start_.load(), 1);
    EXPECT_TRUE(logs_.has("info", "Session data has pending events."));
}

TEST_F(CorvelPolicy, WithoutASessionNothingIsEvaluated) {
    session_.reset();
    make_policy();
    EXPECT_TRUE(logs_.has("error", "Cannot reevaluate when session data is nil!"));
    EXPECT_FALSE(policy_->timer_running());
}

} // namespace
