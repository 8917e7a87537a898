#include "devio/features/feature_8090_mode_status.h"

#include "devio/features/gaming_settings_codec.h"

namespace devio {

namespace {
namespace codec = mode_status;
} // namespace

Feature8090ModeStatus::Feature8090ModeStatus(int featureId, Byte featureIndex,
                                             std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8090ModeStatus::~Feature8090ModeStatus() = default;

bool Feature8090ModeStatus::readPair(Byte function, Byte* first, Byte* second) {
    return get_decoded(function, {}, Cached::No, codec::decodePair,
                       [&](const std::array<Byte, 2>& v) {
                           store_out(first, v[0]);
                           store_out(second, v[1]);
                       });
}

bool Feature8090ModeStatus::GetInfo(Byte* first, Byte* second) {
    return readPair(codec::functionGetInfo, first, second);
}

bool Feature8090ModeStatus::SetModeStatus(Byte first, Byte second, Byte third, Byte fourth) {
    Bytes payload;
    return sendFeatureCommand(codec::functionSetModeStatus, {first, second, third, fourth}, payload,
                              Cached::No);
}

bool Feature8090ModeStatus::GetModeStatus(Byte* first, Byte* second) {
    return readPair(codec::functionGetModeStatus, first, second);
}

void Feature8090ModeStatus::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function != codec::eventStatus)
        return;
    const auto status = codec::decodeStatus(payload);
    if (!status)
        return;
    Producer<IIFeature8090ModeStatus::Report>::produce(
        [s = *status](IIFeature8090ModeStatus::Report* r) {
            r->onStatusReport(s[0], s[1], s[2], s[3]);
        },
        "Feature8090ModeStatus::Report::onStatusReport");
}

} // namespace devio
