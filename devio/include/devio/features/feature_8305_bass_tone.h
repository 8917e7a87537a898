/*
 * Reads and writes the bass tone level of feature 8305, and receives its report payloads.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8305_bass_tone.h"

namespace devio {

class Feature8305BassTone : public Feature,
                            public FeatureCreator<Feature8305BassTone>,
                            public IFeature8305BassTone {
public:
    Feature8305BassTone(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                        ProtocolType protocol);
    ~Feature8305BassTone() override;

    bool getBassToneLevel(std::int32_t* level) override;
    // Only 0 to 255 can reach the method: a wider argument is narrowed at the call, so -1 arrives
    // as 255.
    bool setBassToneLevel(const std::uint8_t& level) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
