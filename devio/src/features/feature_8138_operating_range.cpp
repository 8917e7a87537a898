/*
 * Reads and sets a wheel's operating range and passes range changes to listeners. The setter first
 * gets the bounds through GetInfo and sends only a value the codec accepts within them. The bounds
 * may come from the cache, while the current range is always asked of the device.
 */
#include "devio/features/feature_8138_operating_range.h"

#include "devio/features/wheel_tuning_codec.h"

namespace devio {

namespace {
namespace codec = operating_range;
} // namespace

Feature8138OperatingRange::Feature8138OperatingRange(int featureId, Byte featureIndex,
                                                     std::shared_ptr<IDevice> device,
                                                     ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8138OperatingRange::~Feature8138OperatingRange() = default;

bool Feature8138OperatingRange::GetInfo(std::uint16_t* minimum, std::uint16_t* maximum,
                                        std::uint16_t* thirdValue) {
    // One decoded answer fills all three outputs. SetOperatingRange passes null for the third, so
    // store_out has to keep accepting null pointers.
    return get_decoded(codec::functionGetInfo, {}, Cached::Yes, codec::decodeInfo,
                       [&](const codec::Info& info) {
                           store_out(minimum, info.minimum);
                           store_out(maximum, info.maximum);
                           store_out(thirdValue, info.thirdValue);
                       });
}

bool Feature8138OperatingRange::GetOperatingRange(std::uint16_t* value) {
    return get_decoded(codec::functionGetOperatingRange, {}, Cached::No, codec::decodeRange,
                       [&](std::uint16_t range) { store_out(value, range); });
}

bool Feature8138OperatingRange::SetOperatingRange(std::uint16_t value) {
    // The bounds are asked on every call (from the device's cache after the first): the object
    // keeps no copy that could go stale.
    codec::Info bounds{};
    // Without bounds there is nothing to check against, so a failed read ends the call before the
    // set command.
    if (!GetInfo(&bounds.minimum, &bounds.maximum, nullptr))
        return false;
    // A value outside the bounds is refused, not clamped: the call returns false, sets no error
    // code here, and the device keeps its range.
    if (!codec::rangeWithin(bounds, value))
        return false;
    std::vector<Byte> ignored;
    return sendFeatureCommand(codec::functionSetOperatingRange, codec::encodeRange(value), ignored,
                              Cached::No);
}

void Feature8138OperatingRange::onFeatureReport(int function, const std::vector<Byte>& payload) {
    // Answer and event share decodeRange, which sees no function number; without this test the
    // bytes of another report could be taken for a range.
    if (function != codec::eventRangeUpdated)
        return;
    const auto range = codec::decodeRange(payload);
    if (!range)
        return;
    const std::uint16_t r = *range;
    Producer<IIFeature8138OperatingRange::Event>::produce(
        [r](IIFeature8138OperatingRange::Event* e) { e->operatingRangeUpdated(r); },
        "feature8138OperatingRange::report::operatingRangeUpdated");
}

} // namespace devio
