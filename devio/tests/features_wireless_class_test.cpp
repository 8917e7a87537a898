// The wireless-status feature turns its notification into onWirelessStatusEvent and sends
// nothing.
#include <functional>
#include <memory>
#include <tuple>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "devio/core/feature.h"
#include "devio/event/producer.h"
#include "devio/features/feature_0020_config_change.h"
#include "devio/features/feature_1000_battery_level_status.h"
#include "devio/features/feature_1004_unified_battery.h"
#include "devio/features/feature_1d4b_wireless_status.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "support/feature_test_device.h"

namespace {

using devio::Byte;
using devio::ErrorCode;
using devio::Feature1D4BWirelessStatus;
using devio::IIFeature1D4BWirelessStatus;
using devio::testing::feature_test_device;
using Bytes = std::vector<Byte>;

// Keeps each event as a tuple in arrival order. It has no lock, because the test feeds reports and
// reads seen on its own thread.
class wireless_listener : public devio::Subscriber<IIFeature1D4BWirelessStatus::Report> {
public:
    void onWirelessStatusEvent(bool reconnect, bool config_needed, bool powerswitch) override {
        seen.emplace_back(reconnect, config_needed, powerswitch);
    }
    std::vector<std::tuple<bool, bool, bool>> seen;
};

TEST(WirelessStatusFeature, NotificationsBecomeEvents) {
    auto device = std::make_shared<feature_test_device>();
    auto feature =
        std::make_shared<Feature1D4BWirelessStatus>(0x1D4B, 7, device, devio::ProtocolVexil20);
    wireless_listener listener;
    std::shared_ptr<devio::Producer<IIFeature1D4BWirelessStatus::Report>> producer = feature;
    // Delivery has to be finished when processFeatureReport returns, since the loop below reads
    // listener.seen straight afterwards without waiting.
    listener.subscribe(producer, devio::immediate_executor());

    // In the rows that produce nothing, flags is just three value-initialised falses and is not
    // compared. In the others a flag is true for the byte value 1 alone, so {2, 0xFF, 1} gives
    // false, false, true.
    const struct {
        const char* what;
        int event;
        Bytes payload;
        bool produced;
        std::tuple<bool, bool, bool> flags;
    } rows[] = {
        {"reconnect, config needed", 0, {1, 1, 0}, true, {true, true, false}},
        {"any event number alike", 1, {1, 1, 0}, true, {true, true, false}},
        {"2 and 0xFF are not 1", 0, {2, 0xFF, 1}, true, {false, false, true}},
        {"bytes after the third",
         9,
         {0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         true,
         {false, true, false}},
        {"two bytes", 0, {1, 1}, false, {}},
        {"empty", 0, {}, false, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Both resets keep a row from passing on what the previous one left behind. The "empty"
        // row follows "two bytes", which leaves CommandResponseTooShort set, so without the reset
        // it would pass even if an empty payload set no error.
        listener.seen.clear();
        devio::set_last_error(ErrorCode::Success);
        feature->processFeatureReport(row.event, row.payload);
        if (row.produced) {
            // Comparing the whole vector also pins the count: a report that raised its event twice
            // would fail here.
            EXPECT_EQ(listener.seen, (std::vector<std::tuple<bool, bool, bool>>{row.flags}));
        } else {
            // A payload under three bytes is dropped and shows up in the last error. Nothing is
            // thrown, as an exception out of processFeatureReport would fail the test.
            EXPECT_TRUE(listener.seen.empty());
            EXPECT_EQ(devio::get_last_error().code(), ErrorCode::CommandResponseTooShort);
        }
    }
    // Checked after the loop, so it covers the accepted and the rejected payloads together.
    EXPECT_TRUE(device->sent_reports().empty());
}

// The four classes are registered for Vexil 2.0 under their ids and interfaces, and for no
// other protocol.
TEST(StatusFeatureRegistration, IdsInterfacesAndClasses) {
    using devio::Feature;
    auto device = std::make_shared<feature_test_device>();
    const struct {
        int id;
        const std::type_info& interfaceType;
        std::function<bool(const std::shared_ptr<devio::IFeature>&)> isItsClass;
    } rows[] = {
        {0x0020, typeid(devio::IFeature0020ConfigChange),
         [](auto f) { return dynamic_cast<devio::Feature0020ConfigChange*>(f.get()) != nullptr; }},
        {0x1000, typeid(devio::IFeature1000BatteryUnifiedLevelStatus),
         [](auto f) {
             // dynamic_cast gives null both for a null pointer and for an object of another class,
             // so these predicates answer false in either case instead of crashing.
             return dynamic_cast<devio::Feature1000BatteryUnifiedLeveStatus*>(f.get()) != nullptr;
         }},
        {0x1004, typeid(devio::IFeature1004UnifiedBattery),
         [](auto f) {
             return dynamic_cast<devio::Feature1004UnifiedBattery*>(f.get()) != nullptr;
         }},
        {0x1D4B, typeid(devio::IFeature1D4BWirelessStatus),
         [](auto f) {
             return dynamic_cast<devio::Feature1D4BWirelessStatus*>(f.get()) != nullptr;
         }},
    };
    auto& registry = Feature::FeatureFactory::instance();
    for (const auto& row : rows) {
        // The trace prints the id in decimal, so a failure for 0x1D4B is labelled 7499.
        SCOPED_TRACE(row.id);
        // This is the lookup from interface type to id; the next check goes the other way, from id
        // to a concrete object.
        EXPECT_EQ(registry.id_from_type(devio::ProtocolVexil20, row.interfaceType), row.id);
        EXPECT_TRUE(
            row.isItsClass(Feature::create_feature(row.id, 3, device, devio::ProtocolVexil20)));
        // Passes whether the factory returns null or some other class for this protocol, because
        // the predicate accepts neither.
        EXPECT_FALSE(row.isItsClass(
            Feature::create_feature(row.id, 3, device, devio::ProtocolBrennicPlusPlus)));
        // The two directions refuse differently: the type lookup must throw, while create_feature
        // above must return normally.
        EXPECT_THROW(registry.id_from_type(devio::ProtocolBrennicPlusPlus, row.interfaceType),
                     devio::DevioExceptionFeatureNotPresent);
    }
}

} // namespace
