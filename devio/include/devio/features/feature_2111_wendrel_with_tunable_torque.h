/*
 * Reads capabilities and reads or sets a status with two settings, using the same parameter lists
 * as Feature2110Wendrel. The two classes implement separate interfaces, so a pointer to one
 * interface does not serve for the other.
 */
#pragma once

#include <cstdint>
#include <memory>

#include "devio/core/feature.h"
#include "devio/features/ifeature_2111_wendrel_with_tunable_torque.h"

namespace devio {

class Feature2111WendrelWithTunableTorque
    : public Feature,
      public FeatureCreator<Feature2111WendrelWithTunableTorque>,
      public IFeature2111WendrelWithTunableTorque {
public:
    Feature2111WendrelWithTunableTorque(int featureId, Byte featureIndex,
                                        std::shared_ptr<IDevice> device, ProtocolType protocol);
    ~Feature2111WendrelWithTunableTorque() override;

    bool GetCapabilities(bool* flag, std::uint8_t* value1, std::uint8_t* value2,
                         std::uint8_t* value3) override;
    bool GetStatus(std::int32_t* status, std::uint8_t* setting1, std::uint8_t* setting2) override;
    // The inputs are passed by value, so the caller's originals stay as they were and the new
    // values come only through the three outputs.
    bool SetStatus(std::int32_t status, std::uint8_t setting1, std::uint8_t setting2,
                   std::int32_t* statusOut, std::uint8_t* setting1Out,
                   std::uint8_t* setting2Out) override;
};

} // namespace devio
