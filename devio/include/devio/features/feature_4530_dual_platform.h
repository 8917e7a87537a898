/*
 * Reads and sets a device's platform as one 16-bit value, and takes in reports through
 * onFeatureReport.
 */
#pragma once

#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_4530_dual_platform.h"

namespace devio {

class Feature4530DualPlatform : public Feature,
                                public FeatureCreator<Feature4530DualPlatform>,
                                public IFeature4530DualPlatform {
public:
    Feature4530DualPlatform(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                            ProtocolType protocol);
    ~Feature4530DualPlatform() override;

    bool GetPlatform(std::uint16_t* platform) override;
    // The type matches the one the getter fills in, so a value that was read can be passed back
    // unchanged to restore it.
    bool SetPlatform(std::uint16_t platform) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
