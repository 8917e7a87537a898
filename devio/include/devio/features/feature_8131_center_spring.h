/*
 * Reads and writes the single signed value of feature 8131 through its interface, and takes report
 * payloads for it in onFeatureReport.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8131_center_spring.h"

namespace devio {

class Feature8131CenterSpring : public Feature,
                                public FeatureCreator<Feature8131CenterSpring>,
                                public IFeature8131CenterSpring {
public:
    Feature8131CenterSpring(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                            ProtocolType protocol);
    ~Feature8131CenterSpring() override;

    bool GetCenterSpring(std::int16_t* value) override;
    // Takes an int although GetCenterSpring yields 16 bits: a value outside -32768 to 32767, such
    // as 40000, can be passed here but never read back unchanged.
    bool SetCenterSpring(int value) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
