/*
 * Reads a device's battery level and the fixed properties of its battery through blocking calls,
 * and takes in the reports the device sends by itself.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_1000_battery_level_status.h"

namespace devio {

// The class name ends in "LeveStatus": logs and event labels use it as it stands.
class Feature1000BatteryUnifiedLeveStatus
    : public Feature,
      public FeatureCreator<Feature1000BatteryUnifiedLeveStatus>,
      public IFeature1000BatteryUnifiedLevelStatus {
public:
    Feature1000BatteryUnifiedLeveStatus(int featureId, Byte featureIndex,
                                        std::shared_ptr<IDevice> device, ProtocolType protocol);
    ~Feature1000BatteryUnifiedLeveStatus() override;

    // The three outputs are a snapshot: a later report does not change the caller's variables, so
    // ask again for fresh values.
    bool GetBatteryLevelStatus(std::int16_t* dischargeLevel, std::int16_t* dischargeNextLevel,
                               std::int16_t* status) override;
    // The first two outputs are 16 bits wide and the last two 32 bits; the pointers must match
    // exactly.
    bool GetBatteryCapability(std::int16_t* numberOfLevels, std::int16_t* flags,
                              std::int32_t* nominalBatteryLife,
                              std::int32_t* batteryCriticalLevel) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
