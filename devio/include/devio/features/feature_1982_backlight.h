/*
 * Declares a backlight feature with a configuration made of flags, a set of status bytes, and one
 * settable parameter. Requests return a bool; reports come in through onFeatureReport.
 */
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_1982_backlight.h"

namespace devio {

class Feature1982Backlight : public Feature,
                             public FeatureCreator<Feature1982Backlight>,
                             public IFeature1982Backlight {
public:
    Feature1982Backlight(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                         ProtocolType protocol);
    ~Feature1982Backlight() override;

    bool GetBacklightConfig(std::array<bool, 4>* four, std::array<bool, 3>* three,
                            std::array<bool, 7>* seven) override;
    // Takes just the group of four that GetBacklightConfig returns, plus a byte; the groups of
    // three and seven can be read but not written here.
    bool SetBacklightConfig(const std::array<bool, 4>& four, Byte value) override;
    bool GetBacklightInfo(Byte* value0, Byte* value1, Byte* status, Byte* effect) override;
    bool SetBacklightParameter(Byte parameter) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
