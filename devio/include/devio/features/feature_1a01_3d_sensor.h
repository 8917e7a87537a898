/*
 * Declares a sensor feature with a block of parameters, a one-byte setting and a one-byte value
 * that can be read but not written. Reports come in through onFeatureReport.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_1a01_3d_sensor.h"

namespace devio {

class Feature1A013DSensor : public Feature,
                            public FeatureCreator<Feature1A013DSensor>,
                            public IFeature1A013DSensor {
public:
    Feature1A013DSensor(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                        ProtocolType protocol);
    ~Feature1A013DSensor() override;

    // Written as a whole: GetParameters gives back b to h, so for a partial change those can be
    // read first, while a has to come from the caller.
    bool SetParameters(std::uint8_t a, std::uint8_t b, std::uint16_t c, std::uint8_t d,
                       std::uint8_t e, std::uint16_t f, std::uint16_t g, std::uint16_t h) override;
    bool GetParameters(std::uint8_t* b, std::uint16_t* c, std::uint8_t* d, std::uint8_t* e,
                       std::uint16_t* f, std::uint16_t* g, std::uint16_t* h) override;
    bool GetSetting(std::uint8_t* value) override;
    bool SetSetting(std::uint8_t value) override;
    bool GetValue(std::uint8_t* value) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
