/*
 * Reads a brake pedal's info byte, reads and sets its maximum load point, and passes changes of
 * that point to listeners. Both reads bypass the cache, so a value changed since the last call is
 * seen.
 */
#include "devio/features/feature_8134_brake_force.h"

#include "devio/features/pedals_codec.h"

namespace devio {

namespace {
namespace codec = brake_force;
} // namespace

Feature8134BrakeForce::Feature8134BrakeForce(int featureId, Byte featureIndex,
                                             std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8134BrakeForce::~Feature8134BrakeForce() = default;

bool Feature8134BrakeForce::GetInfo(std::uint8_t* info) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetInfo, {}, payload, Cached::No))
        return false;
    // decodeInfo gives a plain value, not an optional, so once the command succeeded this read
    // cannot fail; the same goes for decodeMaxLoadPoint below.
    store_out(info, codec::decodeInfo(payload));
    return true;
}

bool Feature8134BrakeForce::GetMaxLoadPoint(std::uint16_t* value) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetMaxLoadPoint, {}, payload, Cached::No))
        return false;
    store_out(value, codec::decodeMaxLoadPoint(payload));
    return true;
}

bool Feature8134BrakeForce::SetMaxLoadPoint(std::uint16_t value) {
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetMaxLoadPoint, codec::maxLoadPointParams(value),
                              payload, Cached::No);
}

void Feature8134BrakeForce::onFeatureReport(int function, const std::vector<Byte>& payload) {
    // Here the codec checks both function number and payload, and the result can be empty, so it
    // must be tested before it is dereferenced.
    const auto v = codec::decodeEvent(function, payload);
    if (!v)
        return;
    using Event = IIFeature8134BrakeForce::Event;
    const std::uint16_t value = *v;
    Producer<Event>::produce([value](Event* e) { e->OnMaxLoadPointChanged(value); },
                             "IFeature8134BrakeForce::Report::OnMaxLoadPointChanged");
}

} // namespace devio
