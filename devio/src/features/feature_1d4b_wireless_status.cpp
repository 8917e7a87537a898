/*
 * Turns wireless status notifications from the device into onWirelessStatusEvent calls on the
 * subscribers. A payload is logged, decoded into three values and published; one that cannot be
 * decoded is logged and dropped, and no subscriber hears of it.
 */
#include "devio/features/feature_1d4b_wireless_status.h"

#include "devio/features/wireless_status_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature1D4BWirelessStatus";
constexpr const char* k_report_fn = "devio::Feature1D4BWirelessStatus::onFeatureReport";
} // namespace

Feature1D4BWirelessStatus::Feature1D4BWirelessStatus(int featureId, Byte featureIndex,
                                                     std::shared_ptr<IDevice> device,
                                                     ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1D4BWirelessStatus::~Feature1D4BWirelessStatus() = default;

void Feature1D4BWirelessStatus::onFeatureReport(int function, const std::vector<Byte>& payload) {
    xlog_print(k_tag, xlog_level_info, k_report_fn, "Feature1D4BWirelessStatus::onFeatureReport");
    // The event number is not looked at: every notification of the feature has this layout.
    const auto decoded = wireless_status::decodeWirelessStatus(payload);
    if (!decoded) {
        xlog_print(k_tag, xlog_level_warning, k_report_fn,
                   "wireless status notification of %zu bytes is too short, dropped",
                   payload.size());
        // The method returns nothing, so the last error and the log line are the traces a dropped
        // notification leaves.
        set_last_error(ErrorCode::CommandResponseTooShort);
        return;
    }
    // Taken out of the optional after the check, so the lambda below can capture the plain values
    // by copy and not refer to this function's locals.
    const wireless_status::WirelessStatus s = *decoded;
    Producer<IIFeature1D4BWirelessStatus::Report>::produce(
        [s](IIFeature1D4BWirelessStatus::Report* r) {
            r->onWirelessStatusEvent(s.reconnect, s.configNeeded, s.powerswitch);
        },
        "Feature1D4BWirelessStatus::Report::onWirelessStatusEvent");
}

} // namespace devio
