/*
 * Reads and sets whether the pedals are combined, and passes the device's change notifications on
 * to listeners. Query and notification share one decoder, so both read the state from the same
 * payload layout.
 */
#include "devio/features/feature_80d0_combined_pedals.h"

#include "devio/features/gaming_settings_codec.h"

namespace devio {

namespace {
namespace codec = combined_pedals;
} // namespace

Feature80D0CombinedPedals::Feature80D0CombinedPedals(int featureId, Byte featureIndex,
                                                     std::shared_ptr<IDevice> device,
                                                     ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature80D0CombinedPedals::~Feature80D0CombinedPedals() = default;

bool Feature80D0CombinedPedals::IsCombinedPedals() {
    // The operands of && run left to right, so combined is read only after the lambda could set
    // it. A failed request and pedals that are not combined both give false.
    bool combined = false;
    return get_decoded(codec::functionIsCombinedPedals, {}, Cached::No, codec::decodeCombined,
                       [&](bool v) { combined = v; }) &&
           combined;
}

// Returns nothing, so a failed send goes unreported to the caller; IsCombinedPedals can confirm
// the new state.
void Feature80D0CombinedPedals::SetCombinedPedals(bool combined) {
    Bytes payload;
    (void)sendFeatureCommand(codec::functionSetCombinedPedals,
                             {static_cast<Byte>(combined ? 0x01 : 0x00)}, payload, Cached::No);
}

void Feature80D0CombinedPedals::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function != codec::eventCombinedPedalsChanged)
        return;
    const auto combined = codec::decodeCombined(payload);
    if (!combined)
        return;
    // The value is copied into the lambda, which therefore does not depend on the local optional
    // or on payload.
    Producer<IIFeature80D0CombinedPedals::Event>::produce(
        [v = *combined](IIFeature80D0CombinedPedals::Event* e) { e->onCombinedPedalsChanged(v); },
        "IFeature80D0CombinedPedals::Event::onCombinedPedalsChanged");
}

} // namespace devio
