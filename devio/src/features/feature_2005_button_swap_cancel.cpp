/*
 * Reads and sets a device's button swap mode, a single boolean, and tells listeners when an
 * unexpected answer to the set command comes in. The read, the set and the unexpected answer share
 * decodeState, so they agree on what the bytes mean. A set has to pass set_configured, then the
 * command, then a check of the answer; failure at any of these steps is logged and ends the call
 * with false.
 */
#include "devio/features/feature_2005_button_swap_cancel.h"

#include "devio/features/button_swap_cancel_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature2005ButtonSwapCancel";
namespace codec = button_swap_cancel;
} // namespace

Feature2005ButtonSwapCancel::Feature2005ButtonSwapCancel(int featureId, Byte featureIndex,
                                                         std::shared_ptr<IDevice> device,
                                                         ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature2005ButtonSwapCancel::~Feature2005ButtonSwapCancel() = default;

bool Feature2005ButtonSwapCancel::GetSwapMode(bool* state) {
    return get_decoded(codec::functionGetSwapMode, {}, Cached::No, codec::decodeState,
                       [&](bool s) { store_out(state, s); });
}

bool Feature2005ButtonSwapCancel::SetSwapMode(bool state) {
    constexpr const char* where = "devio::Feature2005ButtonSwapCancel::SetSwapMode";
    if (!set_configured()) {
        xlog_print(k_tag, xlog_level_info, where, "set_configured failed");
        return false;
    }
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionSetSwapMode, codec::encodeState(state), payload,
                            Cached::No)) {
        xlog_print(k_tag, xlog_level_info, where, "sendFeatureCommand failed");
        return false;
    }
    // The answer only has to be decodable; its state is not compared with the argument. True
    // therefore means that the device answered in full, not that it confirmed the requested mode.
    if (!codec::decodeState(payload)) {
        xlog_print(k_tag, xlog_level_info, where,
                   "sendFeatureCommand failed, CommandResponseTooShort");
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    return true;
}

void Feature2005ButtonSwapCancel::onUnexpectedResponse(unsigned function, unsigned swid,
                                                       const std::vector<Byte>& payload) {
    // Only an answer to the set command can announce a change, so other functions are dropped
    // here.
    if (function != codec::functionSetSwapMode)
        return;
    const auto state = codec::decodeState(payload);
    if (!state)
        return;
    const bool s = *state;
    Producer<IIFeature2005ButtonSwapCancel::SettingChange>::produce(
        [swid, s](IIFeature2005ButtonSwapCancel::SettingChange* c) { c->onSettingChange(swid, s); },
        "Feature2005ButtonSwapCancel::SettingChange::onSettingChange");
}

} // namespace devio
