/*
 * Reads and sets a device's pointer axes orientation as a 16-bit value. Both calls go through
 * get_decoded with Cached::No and the same decodeOrientation, so a set hands back its answer in
 * the same form as a read.
 */
#include "devio/features/feature_2006_pointer_axes_orientation.h"

#include "devio/features/pointer_axes_orientation_codec.h"

namespace devio {

namespace {
namespace codec = pointer_axes_orientation;
} // namespace

Feature2006PointerAxesOrientation::Feature2006PointerAxesOrientation(
    int featureId, Byte featureIndex, std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature2006PointerAxesOrientation::~Feature2006PointerAxesOrientation() = default;

bool Feature2006PointerAxesOrientation::GetAxesOrientation(std::uint16_t* orientation) {
    return get_decoded(codec::functionGetAxesOrientation, {}, Cached::No, codec::decodeOrientation,
                       [&](std::uint16_t v) { store_out(orientation, v); });
}

bool Feature2006PointerAxesOrientation::SetAxesOrientation(std::uint16_t orientation,
                                                           std::uint16_t* reported) {
    // reported receives the orientation from the device's answer, not a copy of the argument;
    // compare the two to learn whether the request was taken as sent.
    return get_decoded(codec::functionSetAxesOrientation, codec::encodeOrientation(orientation),
                       Cached::No, codec::decodeOrientation,
                       [&](std::uint16_t v) { store_out(reported, v); });
}

} // namespace devio
