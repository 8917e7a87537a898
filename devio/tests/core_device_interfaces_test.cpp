// The device's interfaces as their users meet them: the producers reached by kind, and event
// interfaces whose handlers a subscriber may leave out.

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>
#include <vector>

#include "devio/core/device.h"
#include "devio/core/device_interface.h"
#include "devio/core/device_manager_interface.h"
#include "devio/core/feature_interface.h"
#include "devio/core/timer.h"
#include "devio/core/wireless_status_events.h"
#include "devio/runtime/immediate_executor.h"

namespace {

using devio::IIDevice;

static_assert(std::is_base_of_v<devio::IDevice, devio::Device>);
static_assert(std::is_base_of_v<devio::IJobQueueAccess, devio::IDevice>);
static_assert(std::is_base_of_v<devio::Subscriber<devio::IITimer::TimerEvent>, devio::Device>);
static_assert(std::is_base_of_v<devio::Producer<devio::IIFeature::FeatureReport>, devio::IFeature>);
static_assert(std::is_base_of_v<devio::Producer<devio::IIDeviceManager::ActiveChanged>,
                                devio::IDeviceManager>);
static_assert(std::is_abstract_v<devio::IIDevice> && std::is_abstract_v<devio::IITimer>);

// Listens only to disconnects; every other Connect handler keeps its empty default.
class disconnect_listener : public devio::Subscriber<IIDevice::Connect> {
public:
    void onDisconnect(std::shared_ptr<devio::IDevice>) override { ++disconnects; }
    int disconnects = 0;
};

TEST(DeviceInterfaces, SubscriberNeedsOnlyTheHandlersItWants) {
    devio::Producer<IIDevice::Connect> producer;
    disconnect_listener listener;
    producer.manual_subscribe(&listener, devio::immediate_executor());
    producer.produce([](IIDevice::Connect* s) { s->onConnect(nullptr); }, "connect");
    producer.produce([](IIDevice::Connect* s) { s->onConnect(nullptr, true); }, "connect");
    producer.produce([](IIDevice::Connect* s) { s->onDisconnect(nullptr); }, "disconnect");
    EXPECT_EQ(listener.disconnects, 1);
    producer.manual_unsubscribe(&listener);
}

} // namespace
