/*
 * Reads a device's capabilities, and reads or sets a status together with two settings. Results
 * leave through pointers, and the set has both inputs and outputs for the same three values.
 */
#pragma once

#include <cstdint>
#include <memory>

#include "devio/core/feature.h"
#include "devio/features/ifeature_2110_wendrel.h"

namespace devio {

class Feature2110Wendrel : public Feature,
                           public FeatureCreator<Feature2110Wendrel>,
                           public IFeature2110Wendrel {
public:
    Feature2110Wendrel(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                       ProtocolType protocol);
    ~Feature2110Wendrel() override;

    bool GetCapabilities(bool* flag, std::uint8_t* value1, std::uint8_t* value2,
                         std::uint8_t* value3) override;
    bool GetStatus(std::int32_t* status, std::uint8_t* setting1, std::uint8_t* setting2) override;
    // The outputs follow the order of the inputs. Both settings have the same type, so swapping
    // them still compiles.
    bool SetStatus(std::int32_t status, std::uint8_t setting1, std::uint8_t setting2,
                   std::int32_t* statusOut, std::uint8_t* setting1Out,
                   std::uint8_t* setting2Out) override;
};

} // namespace devio
