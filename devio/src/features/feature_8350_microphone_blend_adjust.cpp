#include "devio/features/feature_8350_microphone_blend_adjust.h"

#include "devio/features/headset_audio_codec.h"
#include "devio/features/mic_adjust_requests.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
namespace codec = mic_blend;
using BlendMode = IIFeature8350MicrophoneBlendAdjust::Mode;
} // namespace

Feature8350MicrophoneBlendAdjust::Feature8350MicrophoneBlendAdjust(int featureId, Byte featureIndex,
                                                                   std::shared_ptr<IDevice> device,
                                                                   ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8350MicrophoneBlendAdjust::~Feature8350MicrophoneBlendAdjust() = default;

bool Feature8350MicrophoneBlendAdjust::GetInfo(std::int32_t& info) {
    int value = 0;
    if (!mic_adjust::request_values(*this, codec::functionGetInfo, {}, {&value}))
        return false;
    info = value;
    return true;
}

bool Feature8350MicrophoneBlendAdjust::GetMicBlendLevel(std::uint8_t a, std::uint8_t b,
                                                        std::int32_t& first, std::int32_t& second,
                                                        bool& flag, std::int32_t& value) {
    return get_decoded(codec::functionGetLevel, {a, b}, Cached::No, codec::decodeGetLevel,
                       [&](const codec::Level& l) {
                           first = l.first;
                           second = l.second;
                           flag = l.flag;
                           value = l.value;
                       });
}

bool Feature8350MicrophoneBlendAdjust::SetMicBlendLevel(std::uint8_t a, std::uint8_t b,
                                                        std::uint8_t c, std::int32_t& first,
                                                        std::int32_t& second, bool& flag,
                                                        std::int32_t& value) {
    return get_decoded(codec::functionSetLevel, {a, b, c}, Cached::No, codec::decodeSetLevel,
                       [&](const codec::Level& l) {
                           first = l.first;
                           second = l.second;
                           flag = l.flag;
                           value = l.value;
                       });
}

bool Feature8350MicrophoneBlendAdjust::GetByteSetting(std::int32_t& setting) {
    return get_decoded(codec::functionGetByteSetting, {}, Cached::No, headset_audio::decodeLevel,
                       [&](std::int32_t v) { setting = v; });
}

bool Feature8350MicrophoneBlendAdjust::GetBytePair(std::uint8_t a, std::int32_t& first,
                                                   std::int32_t& second) {
    return get_decoded(codec::functionGetBytePair, {a}, Cached::No, codec::decodePair,
                       [&](const codec::Pair& p) {
                           first = p.first;
                           second = p.second;
                       });
}

bool Feature8350MicrophoneBlendAdjust::GetMicMode(std::uint8_t a, std::int32_t& first, Mode& mode) {
    return get_decoded(codec::functionGetMode, {a}, Cached::No, codec::decodePair,
                       [&](const codec::Pair& p) {
                           first = p.first;
                           mode = static_cast<BlendMode>(p.second);
                       });
}

bool Feature8350MicrophoneBlendAdjust::SetMicMode(std::uint8_t a, Mode mode, std::int32_t& first,
                                                  Mode& result) {
    const Byte sent = static_cast<Byte>(static_cast<std::uint16_t>(mode) & 0xFF);
    return get_decoded(codec::functionSetMode, {a, sent}, Cached::No, codec::decodePair,
                       [&](const codec::Pair& p) {
                           first = p.first;
                           result = static_cast<BlendMode>(p.second);
                       });
}

std::string Feature8350MicrophoneBlendAdjust::ModeName(Mode mode) {
    return codec::modeName(mode);
}

void Feature8350MicrophoneBlendAdjust::onFeatureReport(int function,
                                                       const std::vector<Byte>& payload) {
    if (payload.empty()) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return;
    }
    // Only byte 0 is sure to be there: a shorter notification reads zeros past its end.
    if (function == codec::eventLevelChanged) {
        const Bytes p = payload_of_length(payload, codec::levelEventLength);
        const int first = p[0], second = p[1], third = p[2];
        Producer<IIFeature8350MicrophoneBlendAdjust::Report>::produce(
            [first, second, third](IIFeature8350MicrophoneBlendAdjust::Report* r) {
                r->onMicBlendLevelChanged(first, second, third);
            },
            "Feature8350MicrophoneBlendAdjust::Report::onMicBlendLevelChanged");
    } else if (function == codec::eventModeChanged) {
        const codec::Pair p = *codec::decodePair(payload);
        const BlendMode mode = static_cast<BlendMode>(p.second);
        Producer<IIFeature8350MicrophoneBlendAdjust::Report>::produce(
            [p, mode](IIFeature8350MicrophoneBlendAdjust::Report* r) {
                r->onMicModeChanged(p.first, mode);
            },
            "Feature8350MicrophoneBlendAdjust::Report::onMicModeChanged");
    }
}

} // namespace devio
