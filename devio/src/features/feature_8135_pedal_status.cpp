/*
 * Reads the status of the pedals as a list of pedal and status pairs, asked afresh on each call.
 */
#include "devio/features/feature_8135_pedal_status.h"

#include "devio/features/pedals_codec.h"

namespace devio {

namespace {
namespace codec = pedal_status;
} // namespace

Feature8135PedalStatus::Feature8135PedalStatus(int featureId, Byte featureIndex,
                                               std::shared_ptr<IDevice> device,
                                               ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8135PedalStatus::~Feature8135PedalStatus() = default;

bool Feature8135PedalStatus::GetPedalStatus(std::vector<PedalStatusEntry>& entries) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetPedalStatus, {}, payload, Cached::No))
        return false;
    // An answer the codec cannot decode gives false, with no error code set here.
    const auto pairs = codec::decodeStatus(payload);
    if (!pairs)
        return false;
    // Cleared only after decoding succeeded: a failed call keeps the caller's earlier entries, a
    // successful one replaces them.
    entries.clear();
    for (const auto& [pedal, status] : *pairs)
        entries.push_back(PedalStatusEntry{pedal, status});
    return true;
}

} // namespace devio
