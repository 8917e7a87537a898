/*
 * Reads and sets the global damping value and passes the device's change reports to listeners,
 * using the same spring_damping codec as the centre spring feature.
 */
#include "devio/features/feature_8133_global_damping.h"

#include "devio/features/spring_damping_codec.h"

namespace devio {

namespace {
namespace codec = spring_damping;
} // namespace

Feature8133GlobalDamping::Feature8133GlobalDamping(int featureId, Byte featureIndex,
                                                   std::shared_ptr<IDevice> device,
                                                   ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8133GlobalDamping::~Feature8133GlobalDamping() = default;

// The out-parameter is a reference, so it cannot be left out as in the pointer-based getters, and
// it keeps its old value when the command fails. The two bytes are taken as a signed number:
// 0xFFFE becomes -2.
bool Feature8133GlobalDamping::GetGlobalDamping(std::int16_t& value) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGet, {}, payload, Cached::No))
        return false;
    // Every answer carries the two bytes; a shorter payload reads as zeros, never past its end.
    value = static_cast<std::int16_t>(*codec::decodeSetting(payload_of_length(payload, 2)));
    return true;
}

bool Feature8133GlobalDamping::SetGlobalDamping(int value) {
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSet, codec::settingParams(value), payload, Cached::No);
}

void Feature8133GlobalDamping::onFeatureReport(int function, const std::vector<Byte>& payload) {
    // An empty result stands for a report that is not a damping event, and it is ignored.
    const auto v = codec::decodeEvent(function, payload);
    if (!v)
        return;
    using Event = IIFeature8133GlobalDamping::Event;
    const unsigned short value = *v;
    Producer<Event>::produce([value](Event* e) { e->OnGlobalDampingUpdated(value); },
                             "IFeature8133GlobalDamping::Report::OnGlobalDampingUpdated");
}

} // namespace devio
