/*
 * Reads and sets the angle snapping switch with one uncached command each; the getter turns the
 * answer into a bool through the angle_snapping codec.
 */
#include "devio/features/feature_2230_angle_snapping.h"

#include <vector>

#include "devio/features/angle_snapping_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature2230AngleSnapping";
namespace codec = angle_snapping;
} // namespace

Feature2230AngleSnapping::Feature2230AngleSnapping(int featureId, Byte featureIndex,
                                                   std::shared_ptr<IDevice> device,
                                                   ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature2230AngleSnapping::~Feature2230AngleSnapping() = default;

bool Feature2230AngleSnapping::GetAngleSnapping(bool& enabled) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetAngleSnapping, {}, payload, Cached::No)) {
        xlog_print(k_tag, xlog_level_debug, "devio::Feature2230AngleSnapping::GetAngleSnapping",
                   "Feature2230AngleSnapping::GetAngleSnapping failed");
        return false;
    }
    // decodeEnabled gives an empty result when it cannot read the answer. That is reported as
    // CommandResponseTooShort, and enabled keeps the caller's value on both failure paths.
    const auto on = codec::decodeEnabled(payload);
    if (!on) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    enabled = *on;
    return true;
}

// The byte goes out as given, not reduced to 0 or 1, and the content of the answer is not
// examined.
bool Feature2230AngleSnapping::SetAngleSnapping(Byte enabled) {
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetAngleSnapping, {enabled}, payload, Cached::No);
}

} // namespace devio
