#include "devio/features/feature_8300_sidetone.h"

#include "devio/features/headset_audio_codec.h"
#include "devio/log/xlog.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature8300Sidetone";
namespace codec = sidetone;
} // namespace

Feature8300Sidetone::Feature8300Sidetone(int featureId, Byte featureIndex,
                                         std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8300Sidetone::~Feature8300Sidetone() = default;

bool Feature8300Sidetone::getSidetoneLevel(std::int32_t* level) {
    return get_decoded(
        codec::functionGetLevel, {}, Cached::No, headset_audio::decodeLevel, [&](std::int32_t v) {
            store_out(level, v);
            xlog_print(k_tag, xlog_level_info, "devio::Feature8300Sidetone::getSidetoneLevel",
                       "Feature8300Sidetone::getSidetoneLevel(level = %d)", v);
        });
}

bool Feature8300Sidetone::setSidetoneLevel(const std::uint8_t& level) {
    // Logged before the request, so that a failed set shows what was asked.
    xlog_print(k_tag, xlog_level_info, "devio::Feature8300Sidetone::setSidetoneLevel",
               "Feature8300Sidetone::setSidetoneLevel(level = %d)", static_cast<int>(level));
    std::vector<Byte> ignored;
    return sendFeatureCommand(codec::functionSetLevel, {level}, ignored, Cached::No);
}

bool Feature8300Sidetone::getSidetoneMute(std::int32_t* statuses) {
    return get_decoded(
        codec::functionGetMute, {}, Cached::No, headset_audio::decodeLevel, [&](std::int32_t v) {
            store_out(statuses, v);
            xlog_print(k_tag, xlog_level_info, "devio::Feature8300Sidetone::getSidetoneMute",
                       "Feature8300Sidetone::getSidetoneMute(statuses = %d)", v);
        });
}

bool Feature8300Sidetone::setSidetoneMute(std::uint8_t first, std::uint8_t second) {
    std::vector<Byte> ignored;
    return sendFeatureCommand(codec::functionSetMute, {first, second}, ignored, Cached::No);
}

void Feature8300Sidetone::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function != codec::eventChange)
        return;
    const auto change = codec::decodeChange(payload);
    if (!change)
        return;
    const codec::Change c = *change;
    Producer<IIFeature8300Sidetone::Report>::produce(
        [c](IIFeature8300Sidetone::Report* r) {
            r->onSidetoneChangeEvent(c.first, c.second, c.third);
        },
        "Feature8300Sidetone::Report::onSidetoneChangeEvent");
}

} // namespace devio
