/*
 * Reads the global Fn inversion state together with its default, sets it, and tells listeners
 * about changes that arrive outside this object's own calls. The getter works through get_decoded,
 * while the setter goes through set_configured, the send and a length check in that order.
 * Unexpected responses are decoded into SettingChange callbacks that carry the swid.
 */
#include "devio/features/feature_40a2_fn_inversion.h"

#include "devio/core/byte_reader.h"
#include "devio/features/fn_inversion_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature40A2FnInversion";
namespace codec = fn_inversion_40a2;

// The text is passed as an argument to "%s" and not as the format itself, so a percent sign in it
// would be printed as it is.
void fn_inversion_40a2_set_line(const char* text) {
    xlog_print(k_tag, xlog_level_info, "devio::Feature40A2FnInversion::SetGlobalFnInversion", "%s",
               text);
}
} // namespace

Feature40A2FnInversion::Feature40A2FnInversion(int featureId, Byte featureIndex,
                                               std::shared_ptr<IDevice> device,
                                               ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature40A2FnInversion::~Feature40A2FnInversion() = default;

bool Feature40A2FnInversion::GetGlobalFnInversion(bool* enabled, bool* defaultEnabled) {
    return get_decoded(codec::functionGetGlobalFnInversion, codec::getParams(), Cached::No,
                       codec::decodeState, [&](const codec::State& s) {
                           store_out(enabled, s.enabled);
                           store_out(defaultEnabled, s.defaultEnabled);
                       });
}

bool Feature40A2FnInversion::SetGlobalFnInversion(Byte enabled) {
    if (!set_configured()) {
        fn_inversion_40a2_set_line("set_configured failed");
        return false;
    }
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionSetGlobalFnInversion, {enabled}, payload, Cached::No)) {
        fn_inversion_40a2_set_line("sendFeatureCommand failed");
        return false;
    }
    // The three failures of this method all return false, so each has its own log text. This one
    // also sets the last error, since the command itself succeeded and the answer was too short.
    if (!ByteReader(payload).has(0, codec::setAnswerLength)) {
        fn_inversion_40a2_set_line("sendFeatureCommand failed, CommandResponseTooShort");
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    return true;
}

void Feature40A2FnInversion::onUnexpectedResponse(unsigned function, unsigned swid,
                                                  const std::vector<Byte>& payload) {
    // The decoder is given the function number as well as the payload, and an empty result means
    // there is no change to pass on.
    const auto enabled = codec::decodeSettingChange(function, payload);
    if (!enabled)
        return;
    const bool on = *enabled;
    Producer<IIFeature40A2FnInversion::SettingChange>::produce(
        [swid, on](IIFeature40A2FnInversion::SettingChange* s) { s->onSettingChange(swid, on); },
        "Feature40A2FnInversion::SettingChange::onSettingChange");
}

} // namespace devio
