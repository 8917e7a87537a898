/*
 * Reads and sets a brightness level on the device and passes its change reports on to listeners.
 * Both getters go through read(), which fetches a reply together with its report id, and then
 * through a codec decoder that returns nothing when the reply cannot be decoded. The setter needs
 * no reply data and sends its command directly. No level is kept here, so each getter call asks
 * the device again.
 */
#include "devio/features/feature_8040_brightness_control.h"

#include "devio/features/gaming_settings_codec.h"
#include "devio/features/sent_payload.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
namespace codec = brightness_control;
} // namespace

Feature8040BrightnessControl::Feature8040BrightnessControl(int featureId, Byte featureIndex,
                                                           std::shared_ptr<IDevice> device,
                                                           ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8040BrightnessControl::~Feature8040BrightnessControl() = default;

// The report id has to be fetched along with the bytes because sent_payload takes both to produce
// the payload the decoders work on. When the command fails, that step is skipped and the caller
// must not decode.
bool Feature8040BrightnessControl::read(Byte function, Bytes& payload) {
    Byte reportId = 0;
    if (!sendFeatureCommandWithReportId(function, {}, payload, reportId, Cached::No))
        return false;
    payload = sent_payload(reportId, std::move(payload));
    return true;
}

bool Feature8040BrightnessControl::GetInfo(Info* info) {
    Bytes payload;
    if (!read(codec::functionGetInfo, payload))
        return false;
    const auto v = codec::decodeInfo(payload);
    if (!v) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    // A null info still costs a full exchange and decode, so the call can serve as a check that
    // the device answers properly.
    if (info)
        *info = Info{v->first, v->second, v->third};
    return true;
}

bool Feature8040BrightnessControl::GetBrightness(std::uint16_t* level) {
    Bytes payload;
    if (!read(codec::functionGetBrightness, payload))
        return false;
    const auto v = codec::decodeLevel(payload);
    // The output is written after this check, so a reply that cannot be decoded leaves the
    // caller's level as it was.
    if (!v) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    store_out(level, *v);
    return true;
}

bool Feature8040BrightnessControl::SetBrightness(int level) {
    Bytes payload;
    return sendFeatureCommand(codec::functionSetBrightness, codec::levelParams(level), payload,
                              Cached::No);
}

void Feature8040BrightnessControl::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function != codec::eventBrightnessChanged)
        return;
    // Reports use the same decoder as GetBrightness, so a change to the level's layout affects
    // both paths.
    const auto level = codec::decodeLevel(payload);
    if (!level)
        return;
    Producer<IIFeature8040BrightnessControl::Report>::produce(
        [v = *level](IIFeature8040BrightnessControl::Report* r) { r->onBrightnessChanged(v); },
        "Feature8040BrightnessControl::Report::onBrightnessChanged");
}

} // namespace devio
