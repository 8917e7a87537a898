/*
 * Reads battery capabilities and status on request, and passes battery status events on to
 * listeners. Requests go through get_decoded with a decoder from the codec and a callback that
 * spreads the decoded struct over the caller's out parameters. Events take the other direction:
 * onFeatureReport filters by function number, decodes the payload and publishes the values through
 * Producer. The two status paths use different decoded types, and in the requested one the level
 * and the external power status may be absent.
 */
#include "devio/features/feature_1004_unified_battery.h"

#include "devio/features/unified_battery_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature1004UnifiedBattery";
namespace codec = unified_battery;
} // namespace

Feature1004UnifiedBattery::Feature1004UnifiedBattery(int featureId, Byte featureIndex,
                                                     std::shared_ptr<IDevice> device,
                                                     ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1004UnifiedBattery::~Feature1004UnifiedBattery() = default;

bool Feature1004UnifiedBattery::GetCapabilities(std::uint8_t* capabilityByte0,
                                                std::uint8_t* capabilityByte1) {
    // The callback captures the out pointers by reference, so it must run before this method
    // returns. The same holds for GetStatus.
    return get_decoded(codec::functionGetCapabilities, {}, Cached::No, codec::decodeCapabilities,
                       [&](const codec::Capabilities& v) {
                           store_out(capabilityByte0, v.capabilityByte0);
                           store_out(capabilityByte1, v.capabilityByte1);
                       });
}

bool Feature1004UnifiedBattery::GetStatus(std::uint32_t* stateOfCharge, BatteryLevel* level,
                                          ChargingStatus* charging,
                                          ExternalPowerStatus* externalPower) {
    return get_decoded(codec::functionGetStatus, {}, Cached::No, codec::decodeStatus,
                       [&](const codec::Status& v) {
                           // Charge and charging status are stored whenever the callback runs; the
                           // other two depend on what was decoded. A caller who needs to notice a
                           // missing level should preset its variable.
                           store_out(stateOfCharge, v.stateOfCharge);
                           // A level or power status the answer does not tell is left as it was.
                           if (v.level)
                               store_out(level, *v.level);
                           store_out(charging, v.chargingStatus);
                           if (v.externalPowerStatus)
                               store_out(externalPower, *v.externalPowerStatus);
                       });
}

bool Feature1004UnifiedBattery::ShowBatteryStatus() {
    // The call needs a buffer for the answer, but nothing reads it: success means that the command
    // went through.
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionShowBatteryStatus, {}, payload, Cached::No);
}

void Feature1004UnifiedBattery::onFeatureReport(int function, const std::vector<Byte>& payload) {
    // Checked before decoding, so that other events are dropped silently and the warning below is
    // kept for a battery status event that cannot be decoded.
    if (function != codec::eventBatteryStatus)
        return;
    const auto decoded = codec::decodeStatusEvent(function, payload);
    if (!decoded) {
        xlog_print(k_tag, xlog_level_warning, "devio::Feature1004UnifiedBattery::onFeatureReport",
                   "battery status event of %zu bytes is too short, dropped", payload.size());
        return;
    }
    const codec::StatusEvent e = *decoded;
    Producer<IIFeature1004UnifiedBattery::BatteryStatus>::produce(
        [e](IIFeature1004UnifiedBattery::BatteryStatus* s) {
            // The casts do no range check, so a number without a matching enumerator reaches the
            // listener unchanged.
            s->onBatteryStatus(e.stateOfCharge, static_cast<BatteryLevel>(e.level),
                               static_cast<ChargingStatus>(e.chargingStatus),
                               static_cast<ExternalPowerStatus>(e.externalPowerStatus));
        },
        "IFeature1004UnifiedBattery::BatteryStatus::onBatteryStatus");
}

} // namespace devio
