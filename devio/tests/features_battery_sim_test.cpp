// The unified battery feature against a simulated device: the answers through the whole request
// engine, and the device's battery notifications reaching the feature's subscribers. Feature
// 0x1000 is on the feature rig (features_battery_rig_test.cpp).

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "devio/core/get_feature.h"
#include "devio/features/ifeature_1004_unified_battery.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "ombi/platform/clock.h"
#include "ombi/testing/eventually.h"
#include "support/sim_device.h"

namespace {

using devio::IFeature1004UnifiedBattery;
using devio::IIFeature1004UnifiedBattery;
using ombi::testing::eventually;

// Keeps the values in order of arrival under a mutex, because a notification may be delivered on
// another thread while the test is polling.
template <class T>
class locked_recorder {
public:
    void add(T value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back(value);
    }
    // Returns a copy made under the lock. A reference would let the caller read the vector while
    // add() is growing it.
    std::vector<T> seen() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    // Mutable so that the const seen() can take the lock.
    mutable std::mutex m_mutex;
    std::vector<T> m_seen;
};

// Stores each callback as a tuple of plain numbers in callback order (charge, level, charging,
// external power), which lets a test compare a whole notification at once.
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

// The clock is declared first because the rig is built on it. Members are destroyed in reverse
// order, so the clock also outlives the rig.
struct BatteryOnSimulator : ::testing::Test {
    ombi::platform::manual_clock clock;
    devio::testing::sim_device_rig rig{clock};
};

TEST_F(BatteryOnSimulator, TheAnswersOfTheDescription) {
    auto unified = devio::get_feature<IFeature1004UnifiedBattery>(*rig.device);
    ASSERT_TRUE(unified) << devio::get_last_error().to_string();

    std::uint32_t soc = 0;
    // The three enum outputs start at zero, so the expected 3 and 1 can only come from the call.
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
    auto unified = devio::get_feature<IFeature1004UnifiedBattery>(*rig.device);
    ASSERT_TRUE(unified);
    locked_status_listener heardStatus;
    // Subscribing has to come before the model changes, or the notification would go out with
    // nobody listening.
    heardStatus.subscribe(unified, devio::immediate_executor());

    // The charging byte 0x0B is 1011 in binary, and its low three bits 011 give the 3 expected
    // below. The level byte 0x01 comes out as level 0.
    rig.model->set_unified_battery(15, 0x01, 0x0B, 0x01);
    // Delivery may lag behind the model's change, so the test polls. The assertion also guards the
    // front() below, which needs a vector that is not empty.
    ASSERT_TRUE(eventually([&] { return heardStatus.heard.seen().size() == 1; }));
    // The event keeps the low three bits of the charging byte.
    EXPECT_EQ(heardStatus.heard.seen().front(), std::make_tuple(15u, 0u, 3u, 1u));
}

} // namespace
