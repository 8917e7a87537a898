/*
 * Sends a one-byte state to the device and, in the other direction, turns the device's button
 * reports into onButtonReport calls on listeners.
 */
#include "devio/features/feature_8030_mr.h"

#include "devio/features/key_reports_codec.h"

namespace devio {

namespace {
namespace codec = key_reports;
} // namespace

Feature8030MR::Feature8030MR(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                             ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8030MR::~Feature8030MR() = default;

// Only the low byte travels, so 0x101 goes out as 0x01. The reply's bytes are dropped; the return
// value is the outcome of the command itself.
bool Feature8030MR::SetMRState(int state) {
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionMRSetState, {static_cast<Byte>(state & 0xFF)}, payload,
                              Cached::No);
}

void Feature8030MR::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function != codec::eventButtonReport)
        return;
    const auto state = codec::decodeMRReport(payload);
    // A report the codec cannot decode is dropped here, so listeners never see a partial value.
    if (!state)
        return;
    Producer<IIFeature8030MR::Report>::produce(
        [v = *state](IIFeature8030MR::Report* r) { r->onButtonReport(v); },
        "IFeature8030MR::Report::onButtonReport");
}

} // namespace devio
