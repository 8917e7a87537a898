/*
 * Switches a touch pad's raw reports on the device and passes the two-point data they carry to
 * listeners. The getters decode an answer into the caller's target, and the setter sends a state
 * after set_configured has succeeded. Incoming traffic has two ways in: feature reports become
 * onDualXYData, and unexpected answers to a set command become onModeChanged.
 */
#include "devio/features/feature_6100_touch_pad_raw_xy.h"

#include "devio/features/touch_pad_raw_xy_codec.h"
#include "devio/log/xlog.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature6100TouchPadRawXY";
namespace codec = touch_pad_raw_xy;
} // namespace

Feature6100TouchPadRawXY::Feature6100TouchPadRawXY(int featureId, Byte featureIndex,
                                                   std::shared_ptr<IDevice> device,
                                                   ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature6100TouchPadRawXY::~Feature6100TouchPadRawXY() = default;

bool Feature6100TouchPadRawXY::GetTouchPadInfo(TouchPadInfo* info) {
    return get_decoded(codec::functionGetTouchPadInfo, {}, Cached::No, codec::decodeInfo,
                       [&](const TouchPadInfo& decoded) { store_out(info, decoded); });
}

bool Feature6100TouchPadRawXY::GetRawReportState(std::uint8_t* state) {
    return get_decoded(codec::functionGetRawReportState, {}, Cached::No, codec::decodeState,
                       [&](std::uint8_t decoded) { store_out(state, decoded); });
}

bool Feature6100TouchPadRawXY::SetRawReportStateNow(int state) {
    // The state is not sent unless this succeeds, so a false result can mean that the device was
    // not asked at all.
    if (!set_configured()) {
        xlog_print(k_tag, xlog_level_info, "devio::Feature6100TouchPadRawXY::SetRawReportStateNow",
                   "set_configured failed");
        return false;
    }
    std::vector<Byte> payload;
    // The result is that of the command alone; the payload is not looked at. GetRawReportState is
    // the way to learn the state the device holds.
    return sendFeatureCommand(codec::functionSetRawReportState, codec::stateParams(state), payload,
                              Cached::No);
}

void Feature6100TouchPadRawXY::onFeatureReport(int /*function*/, const std::vector<Byte>& payload) {
    // Every report of the feature carries two touch points, whatever its number.
    const auto decoded = codec::decodeDualXY(payload);
    // A report that does not decode is dropped without a log line or a last error.
    if (!decoded)
        return;
    const DualXYData data = *decoded;
    Producer<IIFeature6100TouchPadRawXY::Report>::produce(
        [data](IIFeature6100TouchPadRawXY::Report* r) { r->onDualXYData(data); },
        "Feature6100TouchPadRawXY::Report::onDualXYData");
}

void Feature6100TouchPadRawXY::onUnexpectedResponse(unsigned function, unsigned swid,
                                                    const std::vector<Byte>& /*payload*/) {
    // Only another program's set of the state is told; its answer's bytes say nothing more.
    if (function != codec::functionSetRawReportState)
        return;
    // Listeners get the swid and no state, so one that needs the new state has to ask for it.
    const std::uint32_t id = swid;
    Producer<IIFeature6100TouchPadRawXY::Report>::produce(
        [id](IIFeature6100TouchPadRawXY::Report* r) { r->onModeChanged(id); },
        "Feature6100TouchPadRawXY::Report::onModeChanged");
}

} // namespace devio
