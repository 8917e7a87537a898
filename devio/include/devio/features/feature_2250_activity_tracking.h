/*
 * Reads and sets a device's analysis mode and reads four movement values, with a handler for
 * unexpected responses.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_2250_activity_tracking.h"

namespace devio {

class Feature2250ActivityTracking : public Feature,
                                    public FeatureCreator<Feature2250ActivityTracking>,
                                    public IFeature2250ActivityTracking {
public:
    Feature2250ActivityTracking(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                                ProtocolType protocol);
    ~Feature2250ActivityTracking() override;

    bool getAnalysisMode(bool& enabled, bool* byte1Bit0) override;
    bool setAnalysisMode(Byte mode) override;
    // All four values are unsigned, so a direct difference can wrap: with posX 3 and negX 5, posX
    // - negX gives 4294967294. Convert to a wider signed type before subtracting.
    bool getAnalysisData(std::uint32_t& posX, std::uint32_t& negX, std::uint32_t& posY,
                         std::uint32_t& negY) override;

    void onUnexpectedResponse(unsigned function, unsigned swid,
                              const std::vector<Byte>& payload) override;
};

} // namespace devio
