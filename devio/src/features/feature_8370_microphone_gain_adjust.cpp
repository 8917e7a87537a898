#include "devio/features/feature_8370_microphone_gain_adjust.h"

#include "devio/features/headset_audio_codec.h"
#include "devio/features/mic_adjust_requests.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
namespace codec = mic_adjust;
} // namespace

Feature8370MicrophoneGainAdjust::Feature8370MicrophoneGainAdjust(int featureId, Byte featureIndex,
                                                                 std::shared_ptr<IDevice> device,
                                                                 ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8370MicrophoneGainAdjust::~Feature8370MicrophoneGainAdjust() = default;

bool Feature8370MicrophoneGainAdjust::GetInfo(int& info) {
    return codec::request_values(*this, codec::functionGetInfo, {}, {&info});
}

bool Feature8370MicrophoneGainAdjust::Request1(std::uint8_t a, int& r0, int& r1) {
    return codec::request_values(*this, codec::functionRequest1, {a}, {&r0, &r1});
}

bool Feature8370MicrophoneGainAdjust::Request2(std::uint8_t a, std::uint8_t b, int& r0, int& r1,
                                               int& r2, int& r3) {
    return codec::request_values(*this, codec::functionRequest2, {a, b}, {&r0, &r1, &r2, &r3});
}

bool Feature8370MicrophoneGainAdjust::Request3(std::uint8_t a, std::uint8_t b, std::uint8_t c,
                                               int& r0, int& r1, int& r2) {
    return codec::request_values(*this, codec::functionRequest3, {a, b, c}, {&r0, &r1, &r2});
}

void Feature8370MicrophoneGainAdjust::onFeatureReport(int function,
                                                      const std::vector<Byte>& payload) {
    const auto change = codec::decodeLevelChange(payload);
    if (!change) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return;
    }
    if (function != codec::eventLevelChanged)
        return;
    Producer<IIFeature8370MicrophoneGainAdjust::Report>::produce(
        [c = *change](IIFeature8370MicrophoneGainAdjust::Report* r) {
            r->onMicLevelChanged(c.first, c.flag, c.levels);
        },
        "Feature8370MicrophoneGainAdjust::Report::onMicLevelChanged");
}

} // namespace devio
