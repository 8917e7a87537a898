/*
 * Maps backlight calls onto device commands and device reports onto listener callbacks. Reads pair
 * a function number with a decoder from backlight_1982 and a lambda that hands the decoded fields
 * to the caller's pointers; writes encode their arguments, send them and leave the answer bytes
 * unread. decodeInfo serves both the polled GetBacklightInfo and the pushed report, so changing
 * its layout affects both paths.
 */
#include "devio/features/feature_1982_backlight.h"

#include "devio/features/backlight_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature1982Backlight";
namespace codec = backlight_1982;
} // namespace

Feature1982Backlight::Feature1982Backlight(int featureId, Byte featureIndex,
                                           std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1982Backlight::~Feature1982Backlight() = default;

bool Feature1982Backlight::GetBacklightConfig(std::array<bool, 4>* four, std::array<bool, 3>* three,
                                              std::array<bool, 7>* seven) {
    // The answer unpacks into flag groups of 4, 3 and 7 entries. SetBacklightConfig accepts a
    // group of four and one byte, so the other two groups have no array of their own on the write
    // side.
    return get_decoded(codec::functionGetBacklightConfig, {}, Cached::No, codec::decodeConfig,
                       [&](const auto& d) {
                           store_out(four, d.four);
                           store_out(three, d.three);
                           store_out(seven, d.seven);
                       });
}

bool Feature1982Backlight::SetBacklightConfig(const std::array<bool, 4>& four, Byte value) {
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetBacklightConfig, codec::encodeConfig(four, value),
                              payload, Cached::No);
}

bool Feature1982Backlight::GetBacklightInfo(Byte* value0, Byte* value1, Byte* status,
                                            Byte* effect) {
    return get_decoded(codec::functionGetBacklightInfo, {}, Cached::No, codec::decodeInfo,
                       [&](const auto& d) {
                           store_out(value0, d.value0);
                           store_out(value1, d.value1);
                           store_out(status, d.status);
                           store_out(effect, d.effect);
                       });
}

bool Feature1982Backlight::SetBacklightParameter(Byte parameter) {
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetBacklightParameter, {parameter}, payload,
                              Cached::No);
}

void Feature1982Backlight::onFeatureReport(int function, const std::vector<Byte>& payload) {
    // Decoding comes before the event check: a short payload ends in CommandResponseTooShort
    // whatever its event number, and the unsupported-event message appears only for payloads that
    // decode.
    const auto decoded = codec::decodeInfo(payload);
    if (!decoded) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return;
    }
    if (function != 0) {
        xlog_print(k_tag, xlog_level_error, "devio::Feature1982Backlight::onFeatureReport",
                   "Received unsupported event_id = %d", function);
        return;
    }
    // Copied out of the optional so that the lambda owns its values and refers to nothing local to
    // this call.
    const codec::Info v = *decoded;
    Producer<IIFeature1982Backlight::Report>::produce(
        [v](IIFeature1982Backlight::Report* r) {
            // GetBacklightInfo hands status and effect out as raw bytes, while listeners receive
            // enum types. The casts change the type only and check no range.
            r->onBacklightInfoEvent(v.value0, v.value1,
                                    static_cast<IIFeature1982Backlight::BacklightStatus>(v.status),
                                    static_cast<IIFeature1982Backlight::BacklightEffect>(v.effect));
        },
        "Feature1982Backlight::Report::onBacklightInfoEvent");
}

} // namespace devio
