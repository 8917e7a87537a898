/*
 * Declares a battery feature with two kinds of traffic: requests a caller makes, which report
 * success as a bool, and reports that arrive through onFeatureReport. GetBatteryInfo hands its
 * data back through the caller's BatteryInfo, separate from the bool.
 */
#pragma once

#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_1001_battery_voltage.h"

namespace devio {

class Feature1001BatteryVoltage : public Feature,
                                  public FeatureCreator<Feature1001BatteryVoltage>,
                                  public IFeature1001BatteryVoltage {
public:
    Feature1001BatteryVoltage(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                              ProtocolType protocol);
    ~Feature1001BatteryVoltage() override;

    bool GetBatteryInfo(BatteryInfo* info) override;
    bool SendFunction1() override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
