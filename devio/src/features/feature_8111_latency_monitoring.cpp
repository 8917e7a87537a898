/*
 * Reads and sets a device's latency monitoring and forwards its latency events to listeners. The
 * state is passed on as three raw bytes, and the codec builds and vets the settings before they
 * are sent. Events are decoded, copied into a LatencyEventInfo and handed to the Report listeners.
 */
#include "devio/features/feature_8111_latency_monitoring.h"

#include "devio/features/gaming_mouse_codec.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
namespace codec = latency_monitoring;
} // namespace

Feature8111LatencyMonitoring::Feature8111LatencyMonitoring(int featureId, Byte featureIndex,
                                                           std::shared_ptr<IDevice> device,
                                                           ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8111LatencyMonitoring::~Feature8111LatencyMonitoring() = default;

bool Feature8111LatencyMonitoring::GetLatencyMonitoring(LatencyMonitoringState* state) {
    return get_decoded(codec::functionGetLatencyMonitoring, {}, Cached::No, codec::decodeState,
                       [&](const std::array<Byte, 3>& v) {
                           if (state)
                               state->bytes = v;
                       });
}

bool Feature8111LatencyMonitoring::SetLatencyMonitoring(
    std::uint8_t enable, std::uint8_t second, const std::vector<std::uint32_t>& thresholds) {
    const codec::SetRequest set = codec::setParams(enable, second, thresholds);
    // Empty parameters are the codec's sign that it refused the input, so nothing is sent. Its
    // reason becomes the last error; when the reason is Success the previous last error stays, and
    // the caller sees only false.
    if (set.params.empty()) {
        if (set.refusal != ErrorCode::Success)
            set_last_error(set.refusal);
        return false;
    }
    Bytes payload;
    return sendFeatureCommand(codec::functionSetLatencyMonitoring, set.params, payload, Cached::No);
}

void Feature8111LatencyMonitoring::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function != codec::eventLatency)
        return;
    const auto values = codec::decodeEvent(payload);
    if (!values)
        return;
    LatencyEventInfo info;
    info.values = *values;
    // The lambda captures info by value, so it holds its own copy of the values and needs neither
    // payload nor this stack frame.
    Producer<IIFeature8111LatencyMonitoring::Report>::produce(
        [info](IIFeature8111LatencyMonitoring::Report* r) { r->onLatencyEvent(info); },
        "Feature8111LatencyMonitoring::Report::onLatencyEvent");
}

} // namespace devio
