// The wireless-status notification of a simulated device reaching the feature's subscribers.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "devio/core/get_feature.h"
#include "devio/features/ifeature_1d4b_wireless_status.h"
#include "devio/runtime/immediate_executor.h"
#include "ombi/platform/clock.h"
#include "ombi/testing/eventually.h"
#include "support/sim_device.h"

namespace {

using devio::IFeature1D4BWirelessStatus;
using devio::IIFeature1D4BWirelessStatus;

// Guarded by a mutex, because the test polls seen() while events may still be arriving from
// another thread.
class locked_wireless_listener : public devio::Subscriber<IIFeature1D4BWirelessStatus::Report> {
public:
    void onWirelessStatusEvent(bool reconnect, bool config_needed, bool powerswitch) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.emplace_back(reconnect, config_needed, powerswitch);
    }
    // Returns a copy taken under the lock, so the caller can compare it while further events are
    // being added.
    std::vector<std::tuple<bool, bool, bool>> seen() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    // Mutable so that the const seen() can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::tuple<bool, bool, bool>> m_seen;
};

TEST(WirelessStatusOnSimulator, NotificationsReachTheSubscribers) {
    // Declared before the rig that is given it, so it is destroyed after the rig.
    ombi::platform::manual_clock clock;
    devio::testing::sim_device_rig rig(clock);
    auto feature = devio::get_feature<IFeature1D4BWirelessStatus>(*rig.device);
    ASSERT_TRUE(feature);
    locked_wireless_listener heard;
    std::shared_ptr<devio::Producer<IIFeature1D4BWirelessStatus::Report>> producer = feature;
    // Subscribing comes before the first send; a notification sent earlier could pass with nobody
    // listening.
    heard.subscribe(producer, devio::immediate_executor());

    rig.model->send_wireless_status(true, true, false);
    rig.model->send_wireless_status(false, false, true);
    // Arrival is not immediate, so the test polls until both events are in. The assertion ends the
    // test if they do not come, before the contents are compared.
    ASSERT_TRUE(ombi::testing::eventually([&] { return heard.seen().size() == 2; }));
    // Checks the order as well as the flags: the two notifications differ in all three, so a swap
    // would show.
    EXPECT_EQ(heard.seen(), (std::vector<std::tuple<bool, bool, bool>>{{true, true, false},
                                                                       {false, false, true}}));
}

} // namespace
