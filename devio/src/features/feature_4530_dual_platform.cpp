/*
 * Reads and sets a 16-bit platform value on the device and tells listeners when the device reports
 * a new one. All three paths share one decoder, codec::decodePlatform: the getter hands its result
 * to the caller, the setter uses it for the log line, and a report turns it into
 * onPlatformChangeEvent. The methods keep no copy of the platform, so each get is made with
 * Cached::No.
 */
#include "devio/features/feature_4530_dual_platform.h"

#include "devio/features/dual_platform_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature4530DualPlatform";
namespace codec = dual_platform;
} // namespace

Feature4530DualPlatform::Feature4530DualPlatform(int featureId, Byte featureIndex,
                                                 std::shared_ptr<IDevice> device,
                                                 ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature4530DualPlatform::~Feature4530DualPlatform() = default;

bool Feature4530DualPlatform::GetPlatform(std::uint16_t* platform) {
    return get_decoded(codec::functionGetPlatform, {}, Cached::No, codec::decodePlatform,
                       [&](std::uint16_t value) {
                           store_out(platform, value);
                           xlog_print(k_tag, xlog_level_info,
                                      "devio::Feature4530DualPlatform::GetPlatform",
                                      "Feature4530DualPlatform::GetPlatform(*platform = %d, )",
                                      static_cast<int>(value));
                       });
}

bool Feature4530DualPlatform::SetPlatform(std::uint16_t platform) {
    std::vector<Byte> payload;
    // Success means that the command went through; the answer is not compared with the platform
    // asked for.
    if (!sendFeatureCommand(codec::functionSetPlatform, codec::setParams(platform), payload,
                            Cached::No))
        return false;
    // The line shows what the device answered, not the argument; a payload the device padded
    // holds byte 0, one made otherwise may not.
    const auto answered = codec::decodePlatform(payload);
    // An answer that does not decode is logged as 0, and the call still returns true.
    xlog_print(k_tag, xlog_level_info, "devio::Feature4530DualPlatform::SetPlatform",
               "Feature4530DualPlatform::SetPlatform(*platform = %d)",
               answered ? static_cast<int>(*answered) : 0);
    return true;
}

void Feature4530DualPlatform::onFeatureReport(int /*function*/, const std::vector<Byte>& payload) {
    // Every event number tells the new platform.
    const auto decoded = codec::decodePlatform(payload);
    // A report that does not decode leaves CommandResponseTooShort as the last error and reaches
    // no listener.
    if (!decoded) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return;
    }
    const auto platform = static_cast<std::int16_t>(*decoded);
    Producer<IIFeature4530DualPlatform::Report>::produce(
        [platform](IIFeature4530DualPlatform::Report* r) { r->onPlatformChangeEvent(platform); },
        "Feature4530DualPlatform::Report::onPlatformChangeEvent");
}

} // namespace devio
