/*
 * Offers an information byte and a readable and writable 16-bit limit for feature 8136, and
 * receives its report payloads.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8136_torque_limit.h"

namespace devio {

class Feature8136TorqueLimit : public Feature,
                               public FeatureCreator<Feature8136TorqueLimit>,
                               public IFeature8136TorqueLimit {
public:
    Feature8136TorqueLimit(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                           ProtocolType protocol);
    ~Feature8136TorqueLimit() override;

    bool GetInfo(std::uint8_t* info) override;
    bool GetTorqueLimit(std::uint16_t* limit) override;
    bool SetTorqueLimit(std::uint16_t limit) override;

    // The payload is borrowed for the length of the call, so anything needed later must be copied
    // out of it.
    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
