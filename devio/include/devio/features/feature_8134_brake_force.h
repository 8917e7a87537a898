/*
 * Offers an information byte and a readable and writable 16-bit load point for feature 8134, and
 * receives its report payloads.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8134_brake_force.h"

namespace devio {

class Feature8134BrakeForce : public Feature,
                              public FeatureCreator<Feature8134BrakeForce>,
                              public IFeature8134BrakeForce {
public:
    Feature8134BrakeForce(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                          ProtocolType protocol);
    ~Feature8134BrakeForce() override;

    bool GetInfo(std::uint8_t* info) override;
    bool GetMaxLoadPoint(std::uint16_t* value) override;
    // The argument is converted to 16 unsigned bits before the body runs: -1 arrives as 65535 and
    // 65536 as 0, so callers must check the range themselves.
    bool SetMaxLoadPoint(std::uint16_t value) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
