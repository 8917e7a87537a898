/*
 * Queries a device's subdevices and passes on its change events. Requests go out through
 * sendFeatureCommand and the codec decodes what comes back; a payload it rejects makes the call
 * return false. Events take the opposite path: onFeatureReport decodes them and hands them to the
 * Event listeners through Producer.
 */
#include "devio/features/feature_0009_subdevices.h"

#include "devio/features/subdevices_codec.h"

namespace devio {

namespace {
namespace codec = subdevices;
} // namespace

Feature0009Subdevices::Feature0009Subdevices(int featureId, Byte featureIndex,
                                             std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature0009Subdevices::~Feature0009Subdevices() = default;

// A short answer is false without an error code of the feature's own: callers of this
// feature have always found the request's code, if any, in the last error.
bool Feature0009Subdevices::GetCount(std::uint8_t* count, CountFlags* flags) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetCount, {}, payload, Cached::No))
        return false;
    // Decoding comes before either output is written, so a rejected answer leaves both as they
    // were.
    const auto decoded = codec::decodeCount(payload);
    if (!decoded)
        return false;
    if (count)
        *count = decoded->count;
    if (flags)
        *flags = decoded->flags;
    return true;
}

bool Feature0009Subdevices::GetSubdeviceInfo(std::uint8_t index, SubdeviceFlags* flags,
                                             std::uint8_t* info) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetSubdeviceInfo, {index}, payload, Cached::No))
        return false;
    const auto decoded = codec::decodeSubdeviceInfo(payload);
    if (!decoded)
        return false;
    if (flags)
        *flags = decoded->flags;
    if (info)
        *info = decoded->info;
    return true;
}

bool Feature0009Subdevices::SendFunction2() {
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSendFunction2, {}, payload, Cached::No);
}

void Feature0009Subdevices::onFeatureReport(int function, const std::vector<Byte>& payload) {
    // decodeChange gets the function number as well as the payload; a report it does not accept is
    // dropped without a log line.
    const auto change = codec::decodeChange(function, payload);
    if (!change)
        return;
    // Taken out of the optional and captured by value, so the callback does not depend on this
    // stack frame.
    const codec::Change c = *change;
    Producer<IIFeature0009Subdevices::Event>::produce(
        [c](IIFeature0009Subdevices::Event* e) { e->SubDeviceChanged(c.index, c.flags); },
        "Feature0009Subdevices::Event::SubDeviceChanged");
}

} // namespace devio
