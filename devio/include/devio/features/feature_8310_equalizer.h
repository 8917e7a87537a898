#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8310_equalizer.h"

namespace devio {

class Feature8310Equalizer : public Feature,
                             public FeatureCreator<Feature8310Equalizer>,
                             public IFeature8310Equalizer {
public:
    Feature8310Equalizer(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                         ProtocolType protocol);
    ~Feature8310Equalizer() override;

    bool getEQInfo(EQInfo* info) override;
    bool getEQBandValues(std::int32_t startBand, std::vector<std::int32_t>& values) override;
    bool getEQGains(std::vector<std::int32_t>& gains) override;
    bool setEQGains(Byte selector, const std::vector<std::int32_t>& gains) override;
    bool getEQState(std::int32_t* state) override;
    bool setEQState(std::int32_t state) override;

    // The version discovery found in the device's feature table; for an object made without
    // discovery, the root's answer, asked until one query succeeds (255 until then).
    int version() override;
};

} // namespace devio
