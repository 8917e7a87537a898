/*
 * Reads and sets a wheel's centre spring value and passes the device's change reports to
 * listeners. It shares the spring_damping codec with the global damping feature, so a change to
 * that codec reaches both.
 */
#include "devio/features/feature_8131_center_spring.h"

#include "devio/features/spring_damping_codec.h"

namespace devio {

namespace {
namespace codec = spring_damping;
} // namespace

Feature8131CenterSpring::Feature8131CenterSpring(int featureId, Byte featureIndex,
                                                 std::shared_ptr<IDevice> device,
                                                 ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8131CenterSpring::~Feature8131CenterSpring() = default;

bool Feature8131CenterSpring::GetCenterSpring(std::int16_t* value) {
    // get_decoded takes the command, the decoder and a lambda that receives the decoded value. The
    // value is decoded as unsigned 16 bits, while the caller's variable is signed.
    return get_decoded(codec::functionGet, {}, Cached::No, codec::decodeSetting,
                       [&](std::uint16_t v) { store_out(value, v); });
}

bool Feature8131CenterSpring::SetCenterSpring(int value) {
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSet, codec::settingParams(value), payload, Cached::No);
}

void Feature8131CenterSpring::onFeatureReport(int function, const std::vector<Byte>& payload) {
    // Reports the codec does not recognise come back empty and reach no listener.
    const auto v = codec::decodeEvent(function, payload);
    if (!v)
        return;
    using Event = IIFeature8131CenterSpring::Event;
    const unsigned short value = *v;
    Producer<Event>::produce([value](Event* e) { e->onCenterSpringUpdated(value); },
                             "feature8131CenterSpring::Event::onCenterSpringUpdated");
}

} // namespace devio
