/*
 * Declares a feature with one control value that a caller can read and write, both with a bool for
 * the outcome. It has no report handler of its own.
 */
#pragma once

#include <memory>

#include "devio/core/feature.h"
#include "devio/features/ifeature_1010_charging_control.h"

namespace devio {

class Feature1010ChargingControl : public Feature,
                                   public FeatureCreator<Feature1010ChargingControl>,
                                   public IFeature1010ChargingControl {
public:
    Feature1010ChargingControl(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                               ProtocolType protocol);
    ~Feature1010ChargingControl() override;

    bool GetChargingControl(std::uint8_t* control) override;
    // The argument is wider than what GetChargingControl can return: 256 or -1 can be passed in
    // here, but a uint8_t output holds 0 to 255.
    bool SetChargingControl(std::int32_t control) override;
};

} // namespace devio
