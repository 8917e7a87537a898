/*
 * Handles the microphone polar pattern of feature 8330: lists the supported patterns, and reads or
 * selects the current one. Further methods convert a PolarPattern to a name or a number, and a
 * byte to a PolarPattern.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8330_microphone_polar_pattern.h"

namespace devio {

class Feature8330MicrophonePolarPattern : public Feature,
                                          public FeatureCreator<Feature8330MicrophonePolarPattern>,
                                          public IFeature8330MicrophonePolarPattern {
public:
    Feature8330MicrophonePolarPattern(int featureId, Byte featureIndex,
                                      std::shared_ptr<IDevice> device, ProtocolType protocol);
    ~Feature8330MicrophonePolarPattern() override;

    bool getSupportedPolarPatterns(std::vector<PolarPattern>& patterns) override;
    bool getPolarPattern(PolarPattern* pattern) override;
    // The pattern handed back goes to `result`, apart from the one requested, so a caller can
    // compare the two.
    bool setPolarPattern(PolarPattern pattern, PolarPattern* result) override;
    std::string polarPatternName(PolarPattern pattern) override;
    std::uint16_t polarPatternValue(PolarPattern pattern) override;
    // Accepts one byte while polarPatternValue returns 16 bits, so a value above 255 would lose
    // its high byte on the way back.
    PolarPattern polarPatternFromByte(Byte b) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
