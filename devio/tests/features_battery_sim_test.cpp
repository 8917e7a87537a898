// The battery features against a simulated device: the answers through the whole request
// engine, and the device's battery notifications reaching the features' subscribers.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "devio/core/get_feature.h"
#include "devio/features/ifeature_1000_battery_level_status.h"
#include "devio/features/ifeature_1004_unified_battery.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "ombi/platform/clock.h"
#include "ombi/testing/eventually.h"
#include "support/sim_device.h"

namespace {

using devio::IFeature1000BatteryUnifiedLevelStatus;
using devio::IFeature1004UnifiedBattery;
using devio::IIFeature1000BatteryUnifiedLevelStatus;
using devio::IIFeature1004UnifiedBattery;
using ombi::testing::eventually;

template <class T>
class locked_recorder {
public:
    void add(T value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back(value);
    }
    std::vector<T> seen() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<T> m_seen;
};

class locked_level_listener
    : public devio::Subscriber<IIFeature1000BatteryUnifiedLevelStatus::Report> {
public:
    void onBatteryLevelStatus(std::int16_t level, std::int16_t next, std::int16_t status) override {
        heard.add({level, next, status});
    }
    locked_recorder<std::tuple<int, int, int>> heard;
};

class locked_status_listener
    : public devio::Subscriber<IIFeature1004UnifiedBattery::BatteryStatus> {
public:
    void onBatteryStatus(std::uint32_t soc, IIFeature1004UnifiedBattery::BatteryLevel level,
                         IIFeature1004UnifiedBattery::ChargingStatus charging,
                         IIFeature1004UnifiedBattery::ExternalPowerStatus power) override {
        heard.add({soc, level, charging, power});
    }
    locked_recorder<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>> heard;
};

struct BatteryOnSimulator : ::testing::Test {
    ombi::platform::manual_clock clock;
    devio::testing::sim_device_rig rig{clock};
};

TEST_F(BatteryOnSimulator, TheAnswersOfTheDescription) {
    auto levels = devio::get_feature<IFeature1000BatteryUnifiedLevelStatus>(*rig.device);
    ASSERT_TRUE(levels) << devio::get_last_error().to_string();
    auto unified = devio::get_feature<IFeature1004UnifiedBattery>(*rig.device);
    ASSERT_TRUE(unified);

    std::int16_t level = 0, next = 0, status = -1;
    ASSERT_TRUE(levels->GetBatteryLevelStatus(&level, &next, &status));
    EXPECT_EQ(std::make_tuple(level, next, status), std::make_tuple(50, 30, 0));
    std::int16_t number = 0, flags = 0;
    std::int32_t life = 0, critical = 0;
    ASSERT_TRUE(levels->GetBatteryCapability(&number, &flags, &life, &critical));
    EXPECT_EQ(std::make_tuple(number, flags, life, critical), std::make_tuple(4, 5, 300, 5));

    std::uint32_t soc = 0;
    IIFeature1004UnifiedBattery::BatteryLevel coarse{};
    IIFeature1004UnifiedBattery::ChargingStatus charging{};
    IIFeature1004UnifiedBattery::ExternalPowerStatus power{};
    ASSERT_TRUE(unified->GetStatus(&soc, &coarse, &charging, &power));
    EXPECT_EQ(soc, 80u);
    EXPECT_EQ(coarse, 3u);
    EXPECT_EQ(charging, 1u);
    EXPECT_EQ(power, 0u);
    std::uint8_t cap0 = 0, cap1 = 0;
    ASSERT_TRUE(unified->GetCapabilities(&cap0, &cap1));
    EXPECT_EQ(cap0, 0x0F);
    EXPECT_EQ(cap1, 0x03);
    EXPECT_TRUE(unified->ShowBatteryStatus());
}

TEST_F(BatteryOnSimulator, NotificationsReachTheSubscribers) {
    auto levels = devio::get_feature<IFeature1000BatteryUnifiedLevelStatus>(*rig.device);
    auto unified = devio::get_feature<IFeature1004UnifiedBattery>(*rig.device);
    ASSERT_TRUE(levels);
    ASSERT_TRUE(unified);
    locked_level_listener heardLevels;
    locked_status_listener heardStatus;
    heardLevels.subscribe(levels, devio::immediate_executor());
    heardStatus.subscribe(unified, devio::immediate_executor());

    rig.model->set_battery(20, 10, 1);
    rig.model->set_unified_battery(15, 0x01, 0x0B, 0x01);
    ASSERT_TRUE(eventually([&] { return heardLevels.heard.seen().size() == 1; }));
    ASSERT_TRUE(eventually([&] { return heardStatus.heard.seen().size() == 1; }));
    EXPECT_EQ(heardLevels.heard.seen().front(), std::make_tuple(20, 10, 1));
    // The event keeps the low three bits of the charging byte.
    EXPECT_EQ(heardStatus.heard.seen().front(), std::make_tuple(15u, 0u, 3u, 1u));
}

} // namespace
