#pragma once

#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8040_brightness_control.h"

namespace devio {

class Feature8040BrightnessControl : public Feature,
                                     public FeatureCreator<Feature8040BrightnessControl>,
                                     public IFeature8040BrightnessControl {
public:
    Feature8040BrightnessControl(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                                 ProtocolType protocol);
    ~Feature8040BrightnessControl() override;

    bool GetInfo(Info* info) override;
    bool GetBrightness(std::uint16_t* level) override;
    bool SetBrightness(int level) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;

private:
    // The payload the device sent (a short report's three bytes, not the zeros added to them).
    bool read(Byte function, Bytes& payload);
};

} // namespace devio
