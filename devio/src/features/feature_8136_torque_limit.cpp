/*
 * Reads and sets a wheel's torque limit, reads its info byte, and passes limit changes to
 * listeners. The getters run through get_decoded, which joins command, decoder and a lambda
 * storing the value; the setter sends its command directly.
 */
#include "devio/features/feature_8136_torque_limit.h"

#include "devio/features/wheel_tuning_codec.h"

namespace devio {

namespace {
namespace codec = torque_limit;
} // namespace

Feature8136TorqueLimit::Feature8136TorqueLimit(int featureId, Byte featureIndex,
                                               std::shared_ptr<IDevice> device,
                                               ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8136TorqueLimit::~Feature8136TorqueLimit() = default;

bool Feature8136TorqueLimit::GetInfo(std::uint8_t* info) {
    return get_decoded(codec::functionGetInfo, {}, Cached::No, codec::decodeInfo,
                       [&](std::uint8_t value) { store_out(info, value); });
}

bool Feature8136TorqueLimit::GetTorqueLimit(std::uint16_t* limit) {
    // The same decodeLimit serves this answer and the limit event below, so both must keep the
    // same byte layout.
    return get_decoded(codec::functionGetTorqueLimit, {}, Cached::No, codec::decodeLimit,
                       [&](std::uint16_t value) { store_out(limit, value); });
}

bool Feature8136TorqueLimit::SetTorqueLimit(std::uint16_t limit) {
    std::vector<Byte> ignored;
    // The limit is encoded and sent without a range check here, and the answer's bytes are
    // ignored.
    return sendFeatureCommand(codec::functionSetTorqueLimit, codec::encodeLimit(limit), ignored,
                              Cached::No);
}

void Feature8136TorqueLimit::onFeatureReport(int function, const std::vector<Byte>& payload) {
    // decodeLimit cannot tell one report from another, so the function number has to be checked
    // first.
    if (function != codec::eventLimitUpdated)
        return;
    const auto limit = codec::decodeLimit(payload);
    if (!limit)
        return;
    const std::uint16_t l = *limit;
    Producer<IIFeature8136TorqueLimit::Event>::produce(
        [l](IIFeature8136TorqueLimit::Event* e) { e->onTorqueLimitUpdated(l); },
        "feature8136TorqueLimit::Event::onTorqueLimitUpdated");
}

} // namespace devio
