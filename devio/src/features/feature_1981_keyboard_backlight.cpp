/*
 * Reads and sets the keyboard backlight duration and passes the device's backlight change reports
 * on to listeners. The two duration calls are requests made by the caller, and both use the
 * codec's duration decoder on the answer. Reports travel the other way: onFeatureReport receives
 * their bytes, decodes them and publishes three values to Report listeners.
 */
#include "devio/features/feature_1981_keyboard_backlight.h"

#include "devio/features/backlight_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature1981KeyboardBacklight";
namespace codec = backlight_1981;
} // namespace

Feature1981KeyboardBacklight::Feature1981KeyboardBacklight(int featureId, Byte featureIndex,
                                                           std::shared_ptr<IDevice> device,
                                                           ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1981KeyboardBacklight::~Feature1981KeyboardBacklight() = default;

bool Feature1981KeyboardBacklight::GetBacklightDuration(std::uint16_t* duration) {
    return get_decoded(
        codec::functionGetBacklightDuration, {}, Cached::No, codec::decodeDuration,
        [&](std::uint16_t d) {
            // Runs with the decoded answer, so the caller's value and the logged one are the same
            // number.
            store_out(duration, d);
            xlog_print(k_tag, xlog_level_info,
                       "devio::Feature1981KeyboardBacklight::GetBacklightDuration",
                       "Feature1981KeyboardBacklight::GetBacklightDuration(*duration = %d, )",
                       static_cast<int>(d));
        });
}

// Success depends on the command alone. The answer is decoded afterwards just for the log, so one
// that cannot be decoded prints 0 and still returns true.
bool Feature1981KeyboardBacklight::SetBacklightDuration(std::uint16_t duration) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionSetBacklightDuration, codec::encodeDuration(duration),
                            payload, Cached::No))
        return false;
    // The line shows what the device answered, not the argument; a payload the device padded
    // holds byte 0, one made otherwise may not.
    const auto answered = codec::decodeDuration(payload);
    xlog_print(k_tag, xlog_level_info, "devio::Feature1981KeyboardBacklight::SetBacklightDuration",
               "Feature1981KeyboardBacklight::SetBacklightDuration(*duration = %d)",
               answered ? static_cast<int>(*answered) : 0);
    return true;
}

void Feature1981KeyboardBacklight::onFeatureReport(int /*function*/,
                                                   const std::vector<Byte>& payload) {
    // Every event number is a backlight change.
    const auto decoded = codec::decodeChange(payload);
    // A report too short to decode reaches no listener. As this method returns nothing, the last
    // error is the only trace it leaves.
    if (!decoded) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return;
    }
    // A plain copy that the lambda captures by value, so the notification does not depend on
    // locals of this call. All listeners get the same three values.
    const codec::Change v = *decoded;
    Producer<IIFeature1981KeyboardBacklight::Report>::produce(
        [v](IIFeature1981KeyboardBacklight::Report* r) {
            r->onBacklightChangeEvent(v.value0, v.value1, v.value2);
        },
        "Feature1981KeyboardBacklight::Report::onBacklightChangeEvent");
}

} // namespace devio
