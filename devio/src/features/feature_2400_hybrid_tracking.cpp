/*
 * Controls the hybrid engine switch and the hybrid reporting mode, and relays two kinds of device
 * notification to listeners. The four request methods each send one uncached command, and the
 * getters write the caller's variable last, after their checks have passed. Notifications take a
 * separate way through onFeatureReport, which decodes them by event number and produces a Report
 * callback.
 */
#include "devio/features/feature_2400_hybrid_tracking.h"

#include "devio/features/hybrid_tracking_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature2400HybridTracking";
namespace codec = hybrid_tracking;
} // namespace

Feature2400HybridTracking::Feature2400HybridTracking(int featureId, Byte featureIndex,
                                                     std::shared_ptr<IDevice> device,
                                                     ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature2400HybridTracking::~Feature2400HybridTracking() = default;

bool Feature2400HybridTracking::IsHybridEngineEnabled(bool& enabled) {
    constexpr const char* where = "devio::Feature2400HybridTracking::IsHybridEngineEnabled";
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionIsHybridEngineEnabled, {}, payload, Cached::No)) {
        xlog_print(k_tag, xlog_level_debug, where,
                   "Feature2400HybridTracking::IsHybridEngineEnabled failed");
        return false;
    }
    const auto on = codec::decodeEnabled(payload);
    if (!on) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    // payload[0] is read after decodeEnabled has accepted the answer; indexing an empty vector
    // would be undefined behaviour. The log shows the raw byte, while the caller gets the decoded
    // bool.
    xlog_print(k_tag, xlog_level_debug, where,
               "Feature2400HybridTracking::IsHybridEngineEnabled returned %d", payload[0]);
    enabled = *on;
    return true;
}

bool Feature2400HybridTracking::EnableHybridEngine(Byte enabled) {
    std::vector<Byte> payload;
    const bool ok =
        sendFeatureCommand(codec::functionEnableHybridEngine, {enabled}, payload, Cached::No);
    if (!ok)
        xlog_print(k_tag, xlog_level_debug, "devio::Feature2400HybridTracking::EnableHybridEngine",
                   "Feature2400HybridTracking::EnableHybridEngine failed");
    return ok;
}

bool Feature2400HybridTracking::GetHybridReportingMode(std::int32_t& reportingModeValue) {
    constexpr const char* where = "devio::Feature2400HybridTracking::GetHybridReportingMode";
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetHybridReportingMode, {}, payload, Cached::No)) {
        xlog_print(k_tag, xlog_level_debug, where,
                   "Feature2400HybridTracking::GetHybridReportingMode failed");
        return false;
    }
    const auto mode = codec::decodeReportingMode(payload);
    if (!mode) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    // The mode is logged before it is checked, so that an unknown number still shows up in the
    // log.
    xlog_print(k_tag, xlog_level_debug, where,
               "Feature2400HybridTracking::GetHybridReportingMode returned %d", *mode);
    // A mode the codec does not know counts as a failure even though the answer was long enough.
    // The caller gets false and reportingModeValue stays as it was.
    if (!codec::knownReportingMode(*mode)) {
        xlog_print(k_tag, xlog_level_debug, where,
                   "Feature2400HybridTracking::GetHybridReportingMode UnknownMode");
        return false;
    }
    reportingModeValue = *mode;
    return true;
}

bool Feature2400HybridTracking::SetHybridReportingMode(std::int32_t reportingModeValue) {
    std::vector<Byte> payload;
    // The low byte alone goes out: 2 is sent as 0x02, 258 (0x102) also as 0x02, and -1 as 0xFF. A
    // value has to lie in 0 to 255 to be sent whole.
    const bool ok = sendFeatureCommand(
        codec::functionSetHybridReportingMode,
        {static_cast<Byte>(static_cast<std::uint32_t>(reportingModeValue) & 0xFF)}, payload,
        Cached::No);
    if (!ok)
        xlog_print(k_tag, xlog_level_debug,
                   "devio::Feature2400HybridTracking::SetHybridReportingMode",
                   "Feature2400HybridTracking::SetHybridReportingMode failed");
    return ok;
}

void Feature2400HybridTracking::onFeatureReport(int function, const std::vector<Byte>& payload) {
    // The two events have different payload layouts, so the number picks the decoder first. Other
    // event numbers, and payloads that do not decode, produce no callback.
    if (function == codec::eventStateChange) {
        const auto s = codec::decodeSpeedInfo(payload);
        if (!s)
            return;
        const HybridReporting::SpeedInfo v = *s;
        Producer<IIFeature2400HybridTracking::Report>::produce(
            [v](IIFeature2400HybridTracking::Report* r) { r->onHybridStateChange(v); },
            "Feature2400HybridTracking::Report::onHybridStateChange");
    } else if (function == codec::eventRawData) {
        // This optional is not const, so that std::move below can move the decoded data into the
        // lambda; from a const object the same line would copy it.
        auto d = codec::decodeRawData(payload);
        if (!d)
            return;
        Producer<IIFeature2400HybridTracking::Report>::produce(
            [data = std::move(*d)](IIFeature2400HybridTracking::Report* r) {
                r->onHybridRawData(data);
            },
            "Feature2400HybridTracking::Report::onHybridRawData");
    }
}

} // namespace devio
