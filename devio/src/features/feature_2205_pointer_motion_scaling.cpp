/*
 * Reads and writes a device's pointer scaling value as a 16-bit number, with the
 * pointer_motion_scaling codec supplying function numbers and byte layout. The getter leaves
 * sending and decoding to get_decoded and stores the result from a callback. The setter must first
 * get through set_configured and then sends the encoded value. Both log a value at info level.
 */
#include "devio/features/feature_2205_pointer_motion_scaling.h"

#include <vector>

#include "devio/features/pointer_motion_scaling_codec.h"
#include "devio/log/xlog.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature2205PointerMotionScaling";
namespace codec = pointer_motion_scaling;
} // namespace

Feature2205PointerMotionScaling::Feature2205PointerMotionScaling(int featureId, Byte featureIndex,
                                                                 std::shared_ptr<IDevice> device,
                                                                 ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature2205PointerMotionScaling::~Feature2205PointerMotionScaling() = default;

// The decoded value is an unsigned 16-bit number, so the 32-bit output receives 0 to 65535 and
// never a negative number.
bool Feature2205PointerMotionScaling::GetPointerScalingValue(std::int32_t* currentScalingValue) {
    return get_decoded(codec::functionGetPointerScalingValue, {}, Cached::No, codec::decodeScaling,
                       [&](std::uint16_t v) {
                           store_out(currentScalingValue, v);
                           xlog_print(k_tag, xlog_level_info,
                                      "devio::Feature2205PointerMotionScaling::"
                                      "GetPointerScalingValue",
                                      "Feature2205PointerMotionScaling::GetPointerScalingValue( "
                                      "*currentScalingValue = %d, )",
                                      v);
                       });
}

bool Feature2205PointerMotionScaling::SetPointerScalingValue(std::uint16_t currentScalingValue) {
    constexpr const char* where = "devio::Feature2205PointerMotionScaling::SetPointerScalingValue";
    if (!set_configured()) {
        xlog_print(k_tag, xlog_level_info, where, "set_configured failed");
        return false;
    }
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionSetPointerScalingValue,
                            codec::encodeScaling(currentScalingValue), payload, Cached::No))
        return false;
    // The number logged is decoded from the device's answer, not taken from the argument, so it
    // can differ from what the caller asked for. The return value does not depend on it.
    xlog_print(k_tag, xlog_level_info, where,
               "Feature2205PointerMotionScaling::SetPointerScalingValue(currentScalingValue = %d)",
               codec::decodeLoggedScaling(payload));
    return true;
}

} // namespace devio
