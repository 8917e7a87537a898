/*
 * Reads and sets two separate gains, KF and QV, and passes their changes to listeners. Both use
 * the same encoding, so only the function number tells which gain a command or a report concerns.
 */
#include "devio/features/feature_8139_quaver.h"

#include "devio/features/wheel_tuning_codec.h"

namespace devio {

namespace {
namespace codec = quaver;
} // namespace

Feature8139Quaver::Feature8139Quaver(int featureId, Byte featureIndex,
                                     std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8139Quaver::~Feature8139Quaver() = default;

bool Feature8139Quaver::GetGainKF(std::uint16_t* value) {
    // The read bypasses the cache, so it reflects a gain changed by a setter or by the device
    // itself.
    return get_decoded(codec::functionGetGainKF, {}, Cached::No, codec::decodeGain,
                       [&](std::uint16_t gain) { store_out(value, gain); });
}

bool Feature8139Quaver::SetGainKF(std::uint16_t value) {
    std::vector<Byte> ignored;
    return sendFeatureCommand(codec::functionSetGainKF, codec::encodeGain(value), ignored,
                              Cached::No);
}

bool Feature8139Quaver::GetGainQV(std::uint16_t* value) {
    return get_decoded(codec::functionGetGainQV, {}, Cached::No, codec::decodeGain,
                       [&](std::uint16_t gain) { store_out(value, gain); });
}

bool Feature8139Quaver::SetGainQV(std::uint16_t value) {
    std::vector<Byte> ignored;
    // Differs from SetGainKF only in the function number. A mix-up would still encode and send
    // without complaint, but change the other gain.
    return sendFeatureCommand(codec::functionSetGainQV, codec::encodeGain(value), ignored,
                              Cached::No);
}

void Feature8139Quaver::onFeatureReport(int function, const std::vector<Byte>& payload) {
    // Decoding can come before the function number is looked at because both events carry a gain
    // in the same layout. A payload that does not decode is dropped.
    const auto gain = codec::decodeGain(payload);
    if (!gain)
        return;
    const std::uint16_t g = *gain;
    if (function == codec::eventGainKF) {
        Producer<IIFeature8139Quaver::Event>::produce(
            [g](IIFeature8139Quaver::Event* e) { e->onGainKFUpdated(g); },
            "feature8139Quaver::report::onGainKFUpdated");
    } else if (function == codec::eventGainQV) {
        // Each event goes to its own listener method, and a report with any other function number
        // reaches neither, even if its bytes decoded as a gain.
        Producer<IIFeature8139Quaver::Event>::produce(
            [g](IIFeature8139Quaver::Event* e) { e->onGainQVUpdated(g); },
            "feature8139Quaver::report::onGainQVUpdated");
    }
}

} // namespace devio
