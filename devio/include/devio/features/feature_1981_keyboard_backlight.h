/*
 * Declares a feature that reads and writes a backlight duration, a 16-bit number from 0 to 65535,
 * with a bool for the outcome. Changes a device reports on its own account take another path,
 * through onFeatureReport.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_1981_keyboard_backlight.h"

namespace devio {

class Feature1981KeyboardBacklight : public Feature,
                                     public FeatureCreator<Feature1981KeyboardBacklight>,
                                     public IFeature1981KeyboardBacklight {
public:
    Feature1981KeyboardBacklight(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                                 ProtocolType protocol);
    ~Feature1981KeyboardBacklight() override;

    bool GetBacklightDuration(std::uint16_t* duration) override;
    bool SetBacklightDuration(std::uint16_t duration) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
