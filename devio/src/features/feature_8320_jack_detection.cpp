#include "devio/features/feature_8320_jack_detection.h"

#include "devio/features/headset_audio_codec.h"
#include "devio/log/xlog.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature8320JackDetection";
namespace codec = jack_detection;
} // namespace

Feature8320JackDetection::Feature8320JackDetection(int featureId, Byte featureIndex,
                                                   std::shared_ptr<IDevice> device,
                                                   ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8320JackDetection::~Feature8320JackDetection() = default;

bool Feature8320JackDetection::getJackStatus(std::int16_t* jackStatuses,
                                             std::int16_t* jackAvailable) {
    return get_decoded(
        codec::functionGetStatus, {}, Cached::No, codec::decodeStatus, [&](const codec::Status& s) {
            store_out(jackStatuses, s.jackStatuses);
            store_out(jackAvailable, s.jackAvailable);
            xlog_print(k_tag, xlog_level_info, "devio::Feature8320JackDetection::getJackStatus",
                       "Feature8320JackDetection::getJackStatus(jackStatuses = "
                       "%d, jackAvailable = %d)",
                       static_cast<int>(s.jackStatuses), static_cast<int>(s.jackAvailable));
        });
}

void Feature8320JackDetection::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function != codec::eventChange)
        return;
    const auto status = codec::decodeStatus(payload);
    if (!status)
        return;
    const codec::Status s = *status;
    Producer<IIFeature8320JackDetection::Report>::produce(
        [s](IIFeature8320JackDetection::Report* r) {
            r->onJackChange(s.jackStatuses, s.jackAvailable);
        },
        "Feature8320JackDetection::Report::onJackChange");
}

} // namespace devio
