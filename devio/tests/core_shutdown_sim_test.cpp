// Giving the configuration up on a simulated device: what shutdown and deactivation write,
// whose cookie they leave alone, what they report, and what forget forgets.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "devio/core/device.h"
#include "devio/core/get_feature.h"
#include "devio/features/ifeature_1000_battery_level_status.h"
#include "devio/runtime/exceptions.h"
#include "ombi/platform/clock.h"
#include "ombi/testing/eventually.h"
#include "support/cookie_rig.h"
#include "support/cookie_write_order.h"
#include "support/request_outcome.h"

namespace {

using devio::testing::failure_of;
using devio::testing::some_feature;
using namespace std::chrono_literals;
namespace orders = devio_testing::orders;
using devio::ErrorCode;
using devio::testing::cookie_rig;
using devio_testing::cookie_write;
using devio_testing::cookie_write_order;
using devio_testing::seen_cookie_write;
using devio_testing::writes_follow;

// Drops the first `from` entries of the rig's write list, so a test that noted the list's size
// earlier sees just what came after. The std::min clamp matters when `from` exceeds the size:
// begin() plus too large an offset would be undefined, whereas the clamp yields an empty list.
std::vector<seen_cookie_write> writes_since(const cookie_rig& rig, std::size_t from) {
    auto writes = rig.cookie_writes();
    writes.erase(writes.begin(), writes.begin() + static_cast<long>(std::min(from, writes.size())));
    return writes;
}

// Makes the model take a cookie that this library did not write. The value goes out high byte
// first: 0x4321 becomes {0x43, 0x21}.
void foreign_cookie(cookie_rig& rig, std::uint16_t cookie) {
    rig.model->answer_foreign_request(
        5, static_cast<std::uint8_t>(rig.cookie_index), 1,
        {static_cast<std::uint8_t>(cookie >> 8), static_cast<std::uint8_t>(cookie)});
}

// Arms an error for one coming call of the given cookie function. The rows below use 0 for the
// read and 1 for the reset; a row that needs two failed reads has to arm it twice.
void fail_cookie_function(cookie_rig& rig, std::uint8_t function) {
    rig.model->fail_next(static_cast<std::uint8_t>(rig.cookie_index), function,
                         ombi::sim::error_form::vexil20, ombi::sim::ERR_HW_ERROR);
}

// Each row brings the device into a state (configured or not, dirty or not, whose cookie it
// holds) and then shuts it down.
struct shutdown_row {
    const char* what;
    cookie_rig::options options;
    std::function<void(cookie_rig&)> setup;
    cookie_write_order writes; // by shutdown
    ErrorCode result;
    // The cookie left on the device; -1: whatever the configuration wrote.
    int cookieAfter;
};

TEST(ShutdownOnSimulator, HandsBackOnlyWhatIsOursAndReportsTheFirstFailure) {
    // A failing ASSERT leaves just this lambda, not the test, so the row would go on with an
    // unconfigured device and report further failures.
    const auto configure = [](cookie_rig& rig) {
        ASSERT_TRUE(rig.device->set_configured(some_feature(rig)));
    };
    const shutdown_row rows[] = {
        {"our cookie", {}, configure, orders::hand_back, ErrorCode::Success, 0},
        {"another host's cookie stays",
         {},
         [&](cookie_rig& rig) {
             configure(rig);
             // The foreign value has to come after configuring, otherwise the configuration's own
             // cookie would replace it.
             foreign_cookie(rig, 0x7777);
         },
         orders::read_only,
         ErrorCode::Success,
         0x7777},
        {"no cookie at all is written 0 again",
         {},
         [&](cookie_rig& rig) {
             configure(rig);
             // A device cookie of 0 counts as nobody's, not as another host's, so shutdown still
             // goes through the full hand-back.
             foreign_cookie(rig, 0);
         },
         orders::hand_back,
         ErrorCode::Success,
         0},
        {"the reset fails",
         {},
         [&](cookie_rig& rig) {
             configure(rig);
             // Armed after configuring, so the failure is still there for shutdown to meet. The
             // device then keeps the cookie it was configured with, hence -1 below.
             fail_cookie_function(rig, 1);
         },
         orders::hand_back,
         ErrorCode::Vxl20HwError,
         -1},
        {"configured, the read fails: left alone",
         {},
         [&](cookie_rig& rig) {
             configure(rig);
             // With the read failed, shutdown cannot tell whose cookie is on the device. A device
             // that still counts as configured is then not reset.
             fail_cookie_function(rig, 0);
         },
         orders::read_only,
         ErrorCode::Vxl20HwError,
         -1},
        {"unowned but dirty, the read fails: reset blind",
         {},
         [&](cookie_rig& rig) {
             configure(rig);
             // The settings check cannot read the cookie: the device is dirty now.
             fail_cookie_function(rig, 0);
             // This check uses up the failure armed above and leaves the device unowned but dirty,
             // which the next assertion confirms.
             ASSERT_EQ(failure_of(rig.device->settings_retained()), ErrorCode::Vxl20HwError);
             ASSERT_TRUE(rig.device->unowned_but_dirty());
             // Armed a second time for shutdown's own read. The reset still goes through and
             // leaves 0, yet the result is the read's error: a later success does not hide the
             // first failure.
             fail_cookie_function(rig, 0);
         },
         orders::hand_back,
         ErrorCode::Vxl20HwError,
         0},
        {"configured without a cookie feature",
         {true, false},
         configure,
         orders::none,
         ErrorCode::Success,
         0},
        {"never configured", {}, [](cookie_rig&) {}, orders::none, ErrorCode::Success, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets a new clock and rig, so neither cookies nor armed failures carry over to
        // the next.
        ombi::platform::manual_clock clock;
        cookie_rig rig(clock, row.options);
        row.setup(rig);
        // Both values are taken after setup and before shutdown: the cookie to compare with in the
        // -1 rows, and the count that keeps the setup's own writes out of the check.
        const std::uint16_t configuredCookie = rig.device->cookie();
        const std::size_t before = rig.cookie_writes().size();

        EXPECT_EQ(failure_of(rig.device->shutdown_async()), row.result);
        EXPECT_TRUE(writes_follow(writes_since(rig, before), row.writes));
        // cookieAfter is an int so that -1 stays distinct from the 16-bit cookies 0 to 0xFFFF. The
        // row "the reset fails" compares with configuredCookie, the foreign one with 0x7777
        // itself.
        EXPECT_EQ(rig.model->cookie(), row.cookieAfter < 0 ? configuredCookie : row.cookieAfter);
        // Whatever happened, the device object holds no configuration any more.
        EXPECT_FALSE(rig.device->configured());
        EXPECT_FALSE(rig.device->unowned_but_dirty());
        EXPECT_TRUE(rig.device->shutting_down());
    }
}

TEST(ShutdownOnSimulator, AfterShutdownNothingConfiguresTheDevice) {
    ombi::platform::manual_clock clock;
    cookie_rig rig(clock);
    // Fetched before shutdown, so the test depends on set_configured alone and not on whether
    // features can still be obtained afterwards.
    auto feature = some_feature(rig);
    EXPECT_TRUE(rig.device->shutdown());
    // The call reports success although it changes nothing; a caller has to ask configured() to
    // learn the outcome.
    EXPECT_TRUE(rig.device->set_configured(feature));
    EXPECT_FALSE(rig.device->configured());
    EXPECT_TRUE(writes_follow(rig.cookie_writes(), orders::none));
}

TEST(ShutdownOnSimulator, WithoutResetPolicy2ItOnlyMarksTheDevice) {
    ombi::platform::manual_clock clock;
    cookie_rig::options off;
    // The option must be set before the rig is built, since the rig takes its options in the
    // constructor.
    off.reset_policy2 = false;
    cookie_rig rig(clock, off);
    EXPECT_TRUE(rig.device->shutdown());
    EXPECT_TRUE(rig.device->shutting_down());
    EXPECT_TRUE(writes_follow(rig.cookie_writes(), orders::none));
}

// Deactivation runs when the system has been inactive for five seconds with a configured
// device connected.
struct DeactivationOnSimulator : ::testing::Test {
    // Declared before the rig, which is built on it: members are destroyed in reverse order, so
    // the clock outlives the rig.
    ombi::platform::manual_clock clock;
    cookie_rig rig{clock};

    // The channel is connected from the start; following it is all the device needs.
    void connect_configured() {
        ASSERT_TRUE(rig.device->set_configured(some_feature(rig)));
        ASSERT_TRUE(rig.device->start_connecting());
        rig.settle();
    }
    void go_inactive_for_five_seconds() {
        // Other timers of the device (the cache file's) may be waiting already.
        const std::size_t waiting = clock.waiters();
        ASSERT_TRUE(rig.manager->set_active(false));
        rig.settle();
        // The inactivity timer must be waiting before the clock moves. A deadline computed after
        // the advance would lie another five seconds ahead, and nothing here would advance the
        // clock again. With one earlier waiter, for example, this waits for two.
        ASSERT_TRUE(clock.wait_for_waiters(waiting + 1));
        clock.advance(5000ms);
    }
};

TEST_F(DeactivationOnSimulator, HandsBackOurCookie) {
    connect_configured();
    const std::size_t before = rig.cookie_writes().size();
    go_inactive_for_five_seconds();
    ASSERT_TRUE(ombi::testing::eventually([&] { return !rig.device->configured(); }));
    EXPECT_TRUE(writes_follow(writes_since(rig, before), orders::hand_back));
    EXPECT_EQ(rig.model->cookie(), 0);
}

TEST_F(DeactivationOnSimulator, LeavesAnotherHostsCookieAndTheConfiguration) {
    connect_configured();
    foreign_cookie(rig, 0x4321);
    const std::size_t before = rig.cookie_writes().size();
    go_inactive_for_five_seconds();
    // Seeing 0x4321 in the device object shows that deactivation has read the cookie. Without this
    // wait the checks below could pass merely because nothing had run yet.
    ASSERT_TRUE(ombi::testing::eventually([&] { return rig.device->seen_cookie() == 0x4321; }));
    rig.settle();
    EXPECT_TRUE(writes_follow(writes_since(rig, before), orders::read_only));
    EXPECT_TRUE(rig.device->configured());
    EXPECT_EQ(rig.model->cookie(), 0x4321);
}

TEST(ForgetOnSimulator, ForgettingEverythingDropsTheConfigurationButNotTheCookie) {
    const struct {
        const char* what;
        const char* selector;
        bool configure;
        bool stillConfigured;
        // Counts the events of the whole row, configuring included: 2 is one for set_configured
        // and one for forget, 1 is set_configured alone, and 0 means that forgetting a device
        // never configured announces nothing.
        int configChanges;
    } rows[] = {
        {"everything, configured", nullptr, true, false, 2},
        {"\"all\", configured", "all", true, false, 2},
        {"everything, never configured", nullptr, false, false, 0},
        {"only the cache", "cache", true, true, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ombi::platform::manual_clock clock;
        cookie_rig rig(clock);
        if (row.configure) {
            ASSERT_TRUE(rig.device->set_configured(some_feature(rig)));
        }
        const std::uint16_t cookie = rig.device->cookie();
        const std::size_t writes = rig.cookie_writes().size();
        EXPECT_TRUE(rig.device->forget(row.selector));
        EXPECT_EQ(rig.device->configured(), row.stillConfigured);
        // The cookie is unchanged both in the device object and, as no cookie write was added, on
        // the device: forget gives up the configuration without handing it back.
        EXPECT_EQ(rig.device->cookie(), cookie);
        EXPECT_EQ(rig.cookie_writes().size(), writes);
        rig.settle();
        EXPECT_EQ(rig.config_changes.count, row.configChanges);
    }
}

} // namespace
