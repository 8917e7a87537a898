// The configuration cookie on a simulated device: what becoming configured writes, how a later
// settings check reads the device's cookie, and what each outcome leaves behind. The writes
// are read back from the simulator's wire log and compared with the orders they must follow.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devio/core/device.h"
#include "devio/core/get_feature.h"
#include "devio/features/ifeature_1000_battery_level_status.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/last_error.h"
#include "ombi/platform/clock.h"
#include "support/cookie_rig.h"
#include "support/cookie_write_order.h"
#include "support/request_outcome.h"

namespace {

using devio::testing::failure_of;
using devio::testing::some_feature;
namespace orders = devio_testing::orders;
using devio::ErrorCode;
using devio::testing::cookie_rig;
using devio_testing::cookie_write_order;
using devio_testing::writes_follow;

// Any feature of the device will do as the one that configured it.
struct first_configuration_row {
    const char* what;
    cookie_rig::options options;
    cookie_write_order writes;
    std::uint16_t seen; // the cookie the device held, which the new one must differ from
};

TEST(CookieOnSimulator, TheFirstConfigurationWritesAFreshCookie) {
    const first_configuration_row rows[] = {
        {"a device nobody holds", {}, orders::configure_clean, 0},
        {"a device another host holds", {true, true, 0x1234}, orders::configure_taken, 0x1234},
        {"a device without the cookie feature", {true, false}, orders::none, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ombi::platform::manual_clock clock;
        cookie_rig rig(clock, row.options);
        auto feature = some_feature(rig);
        ASSERT_TRUE(feature);

        ASSERT_TRUE(rig.device->set_configured(feature));
        EXPECT_TRUE(rig.device->configured());
        EXPECT_TRUE(writes_follow(rig.cookie_writes(), row.writes, row.seen));
        EXPECT_EQ(rig.device->seen_cookie(), row.seen);
        if (row.options.with_cookie_feature) {
            EXPECT_NE(rig.device->cookie(), 0);
            EXPECT_NE(rig.device->cookie(), row.seen);
            EXPECT_EQ(rig.model->cookie(), rig.device->cookie());
        }
        rig.settle();
        EXPECT_EQ(rig.config_changes.count, 1);
    }
}

TEST(CookieOnSimulator, AnotherFeatureOnAConfiguredDeviceOnlyAnnouncesIt) {
    ombi::platform::manual_clock clock;
    cookie_rig rig(clock);
    auto feature = some_feature(rig);
    ASSERT_TRUE(rig.device->set_configured(feature));
    const std::uint16_t cookie = rig.device->cookie();
    ASSERT_TRUE(rig.device->set_configured(feature));
    EXPECT_TRUE(writes_follow(rig.cookie_writes(), orders::configure_clean));
    EXPECT_EQ(rig.device->cookie(), cookie);
    rig.settle();
    EXPECT_EQ(rig.config_changes.count, 2);
}

TEST(CookieOnSimulator, WithoutResetPolicy2NothingIsConfiguredOrWritten) {
    ombi::platform::manual_clock clock;
    cookie_rig::options off;
    off.reset_policy2 = false;
    cookie_rig rig(clock, off);
    auto feature = some_feature(rig);
    EXPECT_TRUE(rig.device->set_configured(feature));
    EXPECT_FALSE(rig.device->configured());
    EXPECT_EQ(failure_of(rig.device->settings_retained()), ErrorCode::NotConfigured);
    EXPECT_TRUE(writes_follow(rig.cookie_writes(), orders::none));
    rig.settle();
    EXPECT_EQ(rig.config_changes.count, 0);
}

// What a later connection finds. Each row starts from a configured device (or not) and
// changes the device behind the host's back before the check.
struct retained_row {
    const char* what;
    cookie_rig::options options;
    bool configure;
    std::function<void(cookie_rig&)> meanwhile;
    ErrorCode result;
    bool stillConfigured;
    bool dirty;
    std::uint16_t seen;
    int configChanges; // onConfigChange, the configuration's own included
};

TEST(CookieOnSimulator, TheSettingsCheckComparesTheDevicesCookieWithOurs) {
    const auto foreign_write = [](std::uint16_t cookie) {
        return [cookie](cookie_rig& rig) {
            rig.model->answer_foreign_request(
                5, static_cast<std::uint8_t>(rig.cookie_index), 1,
                {static_cast<std::uint8_t>(cookie >> 8), static_cast<std::uint8_t>(cookie)});
        };
    };
    const auto nothing = [](cookie_rig&) {};
    const retained_row rows[] = {
        {"our cookie is still there", {}, true, nothing, ErrorCode::Success, true, false, 0, 1},
        {"another host wrote its cookie",
         {},
         true,
         foreign_write(0x7777),
         ErrorCode::CookieMismatch,
         false,
         false,
         0x7777,
         2},
        {"another program reset the device",
         {},
         true,
         foreign_write(0),
         ErrorCode::CookieMismatch,
         false,
         false,
         0,
         2},
        // A hard failure forgets our cookie while the device stays configured; a device that
        // holds none then is not ours, even though the two zeros are equal.
        {"our cookie was forgotten and the device holds none",
         {},
         true,
         [foreign_write](cookie_rig& rig) {
             auto battery = some_feature(rig);
             ASSERT_TRUE(battery);
             const std::uint8_t index = battery->feature_index();
             rig.model->fail_next(index, 0, ombi::sim::error_form::vexil20,
                                  ombi::sim::ERR_HW_ERROR);
             std::vector<devio::Byte> answer;
             EXPECT_FALSE(
                 rig.device->send_sync({0x10, 0xFF, index, 0x00}, answer, devio::Cached::No, {}));
             ASSERT_EQ(rig.device->cookie(), 0);
             ASSERT_TRUE(rig.device->configured());
             foreign_write(0)(rig);
         },
         ErrorCode::CookieMismatch,
         false,
         false,
         0,
         2},
        {"the cookie cannot be read",
         {},
         true,
         [](cookie_rig& rig) {
             rig.model->fail_next(static_cast<std::uint8_t>(rig.cookie_index), 0,
                                  ombi::sim::error_form::vexil20, ombi::sim::ERR_HW_ERROR);
         },
         ErrorCode::Vxl20HwError,
         false,
         true,
         0,
         2},
        {"no cookie feature",
         {true, false},
         true,
         nothing,
         ErrorCode::FeatureNotPresent,
         false,
         true,
         0,
         2},
        {"never configured", {}, false, nothing, ErrorCode::NotConfigured, false, false, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ombi::platform::manual_clock clock;
        cookie_rig rig(clock, row.options);
        if (row.configure) {
            ASSERT_TRUE(rig.device->set_configured(some_feature(rig)));
        }
        const std::size_t before = rig.cookie_writes().size();
        row.meanwhile(rig);

        EXPECT_EQ(failure_of(rig.device->settings_retained()), row.result);
        EXPECT_EQ(rig.device->configured(), row.stillConfigured);
        EXPECT_EQ(rig.device->unowned_but_dirty(), row.dirty);
        EXPECT_EQ(rig.device->seen_cookie(), row.seen);
        const auto writes = rig.cookie_writes();
        const bool reads = row.configure && row.options.with_cookie_feature;
        EXPECT_EQ(writes.size() - before, reads ? 1u : 0u);
        rig.settle();
        EXPECT_EQ(rig.config_changes.count, row.configChanges);
    }
}

TEST(CookieOnSimulator, ANewCookieDiffersFromTheLastOneSeen) {
    ombi::platform::manual_clock clock;
    cookie_rig rig(clock);
    auto feature = some_feature(rig);
    ASSERT_TRUE(rig.device->set_configured(feature));
    rig.model->answer_foreign_request(5, static_cast<std::uint8_t>(rig.cookie_index), 1,
                                      {0x7F, 0x00});
    ASSERT_EQ(failure_of(rig.device->settings_retained()), ErrorCode::CookieMismatch);

    // Configured again: the other host's cookie is handed back and ours replaces it.
    const std::size_t before = rig.cookie_writes().size();
    ASSERT_TRUE(rig.device->set_configured(feature));
    auto writes = rig.cookie_writes();
    writes.erase(writes.begin(), writes.begin() + static_cast<long>(before));
    EXPECT_TRUE(writes_follow(writes, orders::configure_taken, 0x7F00));
    EXPECT_EQ(rig.model->cookie(), rig.device->cookie());
    EXPECT_EQ(failure_of(rig.device->settings_retained()), ErrorCode::Success);
}

} // namespace

namespace {

// A settings check still queued behind an unanswered request when the device goes: the
// device's end fails both, and the check ends with a failure without touching the device that
// is being destroyed (the sanitizer build sees such a touch).
TEST(CookieOnSimulatorEnd, ASettingsCheckQueuedWhenTheDeviceGoesFailsWithoutTouchingIt) {
    ombi::platform::manual_clock clock;
    cookie_rig rig(clock);
    auto battery = devio::get_feature<devio::IFeature1000BatteryUnifiedLevelStatus>(*rig.device);
    ASSERT_TRUE(battery);
    ASSERT_TRUE(rig.device->set_configured(std::dynamic_pointer_cast<devio::IFeature>(battery)));
    rig.model->set_silent(true);
    devio::future<std::vector<devio::Byte>> unanswered = rig.device->send(
        {0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x5A}, devio::Cached::No, {}, nullptr, 0, 0);
    devio::future<void> check = rig.device->settings_retained();
    devio::testing::release_and_wait(rig.device, *rig.device_ended);
    EXPECT_THROW(check.get(), std::exception);
    EXPECT_THROW(unanswered.get(), std::exception);
}

} // namespace
