#include "devio/features/feature_8330_microphone_polar_pattern.h"

#include "devio/features/headset_audio_codec.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
namespace codec = polar_pattern;
using Pattern = IIFeature8330MicrophonePolarPattern::PolarPattern;

Pattern polar_pattern_of(Byte b) {
    return static_cast<Pattern>(codec::patternFromByte(b));
}

// Byte 0 of a non-empty payload.
std::optional<Byte> polar_pattern_byte(const std::vector<Byte>& payload) {
    if (payload.empty())
        return std::nullopt;
    return payload[0];
}
} // namespace

Feature8330MicrophonePolarPattern::Feature8330MicrophonePolarPattern(
    int featureId, Byte featureIndex, std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8330MicrophonePolarPattern::~Feature8330MicrophonePolarPattern() = default;

bool Feature8330MicrophonePolarPattern::getSupportedPolarPatterns(
    std::vector<PolarPattern>& patterns) {
    return get_decoded(codec::functionGetSupported, {}, Cached::No, polar_pattern_byte,
                       [&](Byte mask) {
                           for (std::uint16_t p : codec::patternsInMask(mask))
                               patterns.push_back(static_cast<PolarPattern>(p));
                       });
}

bool Feature8330MicrophonePolarPattern::getPolarPattern(PolarPattern* pattern) {
    return get_decoded(codec::functionGetPattern, {}, Cached::No, polar_pattern_byte,
                       [&](Byte b) { store_out(pattern, polar_pattern_of(b)); });
}

bool Feature8330MicrophonePolarPattern::setPolarPattern(PolarPattern pattern,
                                                        PolarPattern* result) {
    const Byte sent = static_cast<Byte>(static_cast<std::uint16_t>(pattern) & 0xFF);
    return get_decoded(codec::functionSetPattern, {sent}, Cached::No, polar_pattern_byte,
                       [&](Byte b) { store_out(result, polar_pattern_of(b)); });
}

std::string Feature8330MicrophonePolarPattern::polarPatternName(PolarPattern pattern) {
    return codec::patternName(pattern);
}

std::uint16_t Feature8330MicrophonePolarPattern::polarPatternValue(PolarPattern pattern) {
    return static_cast<std::uint16_t>(pattern);
}

Feature8330MicrophonePolarPattern::PolarPattern
Feature8330MicrophonePolarPattern::polarPatternFromByte(Byte b) {
    return polar_pattern_of(b);
}

void Feature8330MicrophonePolarPattern::onFeatureReport(int function,
                                                        const std::vector<Byte>& payload) {
    const auto b = polar_pattern_byte(payload);
    if (!b) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return;
    }
    if (function != codec::eventChange)
        return;
    const PolarPattern p = polar_pattern_of(*b);
    Producer<IIFeature8330MicrophonePolarPattern::Report>::produce(
        [p](IIFeature8330MicrophonePolarPattern::Report* r) { r->onMicPolarPatternChanged(p); },
        "Feature8330MicrophonePolarPattern::Report::onMicPolarPatternChanged");
}

} // namespace devio
