/*
 * Declares a battery feature that a caller can query and that also takes incoming reports through
 * onFeatureReport. The requests return a bool and put their data in the caller's variables.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_1004_unified_battery.h"

namespace devio {

class Feature1004UnifiedBattery : public Feature,
                                  public FeatureCreator<Feature1004UnifiedBattery>,
                                  public IFeature1004UnifiedBattery {
public:
    Feature1004UnifiedBattery(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                              ProtocolType protocol);
    ~Feature1004UnifiedBattery() override;

    bool GetCapabilities(std::uint8_t* capabilityByte0, std::uint8_t* capabilityByte1) override;
    // One call covers four outputs, so the charge, level, charging and external power values a
    // caller gets belong to the same request.
    bool GetStatus(std::uint32_t* stateOfCharge, BatteryLevel* level, ChargingStatus* charging,
                   ExternalPowerStatus* externalPower) override;
    bool ShowBatteryStatus() override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
