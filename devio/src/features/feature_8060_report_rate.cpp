/*
 * Reads and sets the device's report rate as a single byte, along with a separate info byte. Rates
 * are checked with the same codec rule in both directions: a value from the device before the
 * caller sees it, and a value from the caller before it is sent. Nothing is stored between calls.
 */
#include "devio/features/feature_8060_report_rate.h"

#include "devio/features/gaming_settings_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature8060ReportRate";
namespace codec = report_rate;
} // namespace

Feature8060ReportRate::Feature8060ReportRate(int featureId, Byte featureIndex,
                                             std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8060ReportRate::~Feature8060ReportRate() = default;

bool Feature8060ReportRate::GetReportRateInfo(std::uint8_t* info) {
    if (!info)
        return false;
    // The lambda that writes the output is handed to get_decoded along with the decoder, so info
    // receives a value the decoder has produced and not raw reply bytes.
    return get_decoded(codec::functionGetReportRateInfo, {}, Cached::No, codec::decodeByte,
                       [&](std::uint8_t v) { *info = v; });
}

bool Feature8060ReportRate::GetReportRate(std::uint8_t* rate) {
    const char* fn = "devio::Feature8060ReportRate::GetReportRate";
    if (!rate) {
        xlog_print(k_tag, xlog_level_debug, fn, "Feature8060ReportRate::GetReportRate null ptr");
        return false;
    }
    Bytes payload;
    if (!sendFeatureCommand(codec::functionGetReportRate, {}, payload, Cached::No)) {
        xlog_print(k_tag, xlog_level_debug, fn, "Feature8060ReportRate::GetReportRate failed");
        return false;
    }
    const auto v = codec::decodeByte(payload);
    if (!v) {
        xlog_print(k_tag, xlog_level_debug, fn,
                   "Feature8060ReportRate::GetReportRate response too short");
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    // A byte that decodes but is no valid rate counts as a failure. Since the output is written
    // below this check, the caller's variable keeps its old value on each failing path.
    if (!codec::validRate(*v)) {
        xlog_print(k_tag, xlog_level_debug, fn,
                   "Feature8060ReportRate::GetReportRate invalid report rate");
        return false;
    }
    *rate = *v;
    xlog_print(k_tag, xlog_level_debug, fn, "Feature8060ReportRate::GetReportRate succeeded");
    return true;
}

bool Feature8060ReportRate::SetReportRate(unsigned rate) {
    const char* fn = "devio::Feature8060ReportRate::SetReportRate";
    // The cut to one byte comes before the check, so what is validated is exactly what is sent:
    // 0x108 is tested, and sent if accepted, as 8.
    const auto sent = static_cast<Byte>(rate & 0xFF);
    if (!codec::validRate(sent)) {
        xlog_print(k_tag, xlog_level_debug, fn,
                   "Feature8060ReportRate::SetReportRate invalid report rate");
        return false;
    }
    Bytes payload;
    // The reply's content is not examined; success means the command went through, and the rate is
    // not read back.
    if (!sendFeatureCommand(codec::functionSetReportRate, {sent}, payload, Cached::No)) {
        xlog_print(k_tag, xlog_level_debug, fn,
                   "Feature8060ReportRate::SetReportRate failed (%dms)", static_cast<int>(sent));
        return false;
    }
    return true;
}

} // namespace devio
