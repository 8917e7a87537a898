#include "devio/features/feature_8305_bass_tone.h"

#include "devio/features/headset_audio_codec.h"
#include "devio/log/xlog.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature8305BassTone";
namespace codec = bass_tone;
} // namespace

Feature8305BassTone::Feature8305BassTone(int featureId, Byte featureIndex,
                                         std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8305BassTone::~Feature8305BassTone() = default;

bool Feature8305BassTone::getBassToneLevel(std::int32_t* level) {
    return get_decoded(
        codec::functionGetLevel, {}, Cached::No, headset_audio::decodeLevel, [&](std::int32_t v) {
            store_out(level, v);
            xlog_print(k_tag, xlog_level_info, "devio::Feature8305BassTone::getBassToneLevel",
                       "Feature8305BassTone::getBassToneLevel(level = %d)", v);
        });
}

bool Feature8305BassTone::setBassToneLevel(const std::uint8_t& level) {
    // Logged before the request, so that a failed set shows what was asked.
    xlog_print(k_tag, xlog_level_info, "devio::Feature8305BassTone::setBassToneLevel",
               "Feature8305BassTone::setBassToneLevel(level = %d)", static_cast<int>(level));
    std::vector<Byte> ignored;
    return sendFeatureCommand(codec::functionSetLevel, {level}, ignored, Cached::No);
}

void Feature8305BassTone::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function != codec::eventChange)
        return;
    const auto level = codec::decodeChange(payload);
    if (!level)
        return;
    const std::uint32_t l = *level;
    Producer<IIFeature8305BassTone::Report>::produce(
        [l](IIFeature8305BassTone::Report* r) { r->onBassToneChangeEvent(l); },
        "Feature8305BassTone::Report::onBassToneChangeEvent");
}

} // namespace devio
