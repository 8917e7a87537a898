/*
 * Reads and writes the microphone blend levels and modes of feature 8350, with smaller queries for
 * an information value, a byte setting and a byte pair. Requests are addressed by byte arguments,
 * results come back through references, and the bool tells success. Report payloads enter
 * separately through onFeatureReport.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8350_microphone_blend_adjust.h"

namespace devio {

class Feature8350MicrophoneBlendAdjust : public Feature,
                                         public FeatureCreator<Feature8350MicrophoneBlendAdjust>,
                                         public IFeature8350MicrophoneBlendAdjust {
public:
    Feature8350MicrophoneBlendAdjust(int featureId, Byte featureIndex,
                                     std::shared_ptr<IDevice> device, ProtocolType protocol);
    ~Feature8350MicrophoneBlendAdjust() override;

    bool GetInfo(std::int32_t& info) override;
    bool GetMicBlendLevel(std::uint8_t a, std::uint8_t b, std::int32_t& first, std::int32_t& second,
                          bool& flag, std::int32_t& value) override;
    // Returns the same four results in the same order as GetMicBlendLevel, so a caller can refresh
    // its variables from the write without a second read.
    bool SetMicBlendLevel(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::int32_t& first,
                          std::int32_t& second, bool& flag, std::int32_t& value) override;
    bool GetByteSetting(std::int32_t& setting) override;
    bool GetBytePair(std::uint8_t a, std::int32_t& first, std::int32_t& second) override;
    bool GetMicMode(std::uint8_t a, std::int32_t& first, Mode& mode) override;
    // The requested mode is passed by value and the mode handed back goes to `result`, so the
    // request stays available for comparison.
    bool SetMicMode(std::uint8_t a, Mode mode, std::int32_t& first, Mode& result) override;
    std::string ModeName(Mode mode) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
