/*
 * Reads a device's battery level, status and capability, and forwards battery events to listeners.
 * Both getters go through get_decoded with a decoder and a lambda that logs the values and stores
 * them. Events share decodeLevelStatus with GetBatteryLevelStatus, so a change to that decoder
 * affects polled and reported values alike. The class code here keeps no battery state of its own.
 */
#include "devio/features/feature_1000_battery_level_status.h"

#include "devio/features/battery_level_status_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature1000BatteryUnifiedLeveStatus";
namespace codec = battery_level_status;
} // namespace

Feature1000BatteryUnifiedLeveStatus::Feature1000BatteryUnifiedLeveStatus(
    int featureId, Byte featureIndex, std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1000BatteryUnifiedLeveStatus::~Feature1000BatteryUnifiedLeveStatus() = default;

bool Feature1000BatteryUnifiedLeveStatus::GetBatteryLevelStatus(std::int16_t* dischargeLevel,
                                                                std::int16_t* dischargeNextLevel,
                                                                std::int16_t* status) {
    // Cached::No, as the level changes while the device is in use and an earlier answer could be
    // stale.
    return get_decoded(codec::functionGetBatteryLevelStatus, {}, Cached::No,
                       codec::decodeLevelStatus, [&](const codec::LevelStatus& v) {
                           // Logged from the decoded values and not through the output pointers,
                           // so the line is complete whichever outputs the caller passed.
                           xlog_print(
                               k_tag, xlog_level_info,
                               "devio::Feature1000BatteryUnifiedLeveStatus::GetBatteryLevelStatus",
                               "Feature1000BatteryUnifiedLeveStatus::GetBatteryLevelStatus("
                               "*BatteryDischargeLevel = %d, *BatteryDischargeNextLevel = %d, "
                               "*BatteryStatus = %d)",
                               v.dischargeLevel, v.dischargeNextLevel, v.status);
                           store_out(dischargeLevel, v.dischargeLevel);
                           store_out(dischargeNextLevel, v.dischargeNextLevel);
                           store_out(status, v.status);
                       });
}

bool Feature1000BatteryUnifiedLeveStatus::GetBatteryCapability(std::int16_t* numberOfLevels,
                                                               std::int16_t* flags,
                                                               std::int32_t* nominalBatteryLife,
                                                               std::int32_t* batteryCriticalLevel) {
    // Cached::Yes allows an earlier answer to be reused, which suits values that describe the
    // battery and not its present charge. A value that changes in use would not belong behind this
    // flag.
    return get_decoded(
        codec::functionGetBatteryCapability, {}, Cached::Yes, codec::decodeCapability,
        [&](const codec::Capability& v) {
            xlog_print(k_tag, xlog_level_info,
                       "devio::Feature1000BatteryUnifiedLeveStatus::GetBatteryCapability",
                       "Feature1000BatteryUnifiedLeveStatus::GetBatteryCapability("
                       "*NumberOfLevels = %d, *Flags = %d, *NominalBatteryLife = %d, "
                       "*BatteryCriticalLevel = %d)",
                       v.numberOfLevels, v.flags, v.nominalBatteryLife, v.batteryCriticalLevel);
            store_out(numberOfLevels, v.numberOfLevels);
            store_out(flags, v.flags);
            store_out(nominalBatteryLife, v.nominalBatteryLife);
            store_out(batteryCriticalLevel, v.batteryCriticalLevel);
        });
}

void Feature1000BatteryUnifiedLeveStatus::onFeatureReport(int function,
                                                          const std::vector<Byte>& payload) {
    // Every event number carries the same layout.
    const auto decoded = codec::decodeLevelStatus(payload);
    // An event has no caller to return false to, so a short one is logged with its size and
    // recorded in the last error; listeners are not called.
    if (!decoded) {
        xlog_print(k_tag, xlog_level_warning,
                   "devio::Feature1000BatteryUnifiedLeveStatus::onFeatureReport",
                   "battery event of %zu bytes is too short, dropped", payload.size());
        set_last_error(ErrorCode::CommandResponseTooShort);
        return;
    }
    // Copied so that the callback holds the values itself after decoded goes out of scope.
    const codec::LevelStatus v = *decoded;
    // The arguments follow the order of GetBatteryLevelStatus's outputs: an event decoded as level
    // 50, next level 20 and status 0 calls onBatteryLevelStatus(50, 20, 0).
    Producer<IIFeature1000BatteryUnifiedLevelStatus::Report>::produce(
        [v](IIFeature1000BatteryUnifiedLevelStatus::Report* r) {
            r->onBatteryLevelStatus(v.dischargeLevel, v.dischargeNextLevel, v.status);
        },
        "Feature1000BatteryUnifiedLeveStatus::Report::onBatteryLevelStatus");
}

} // namespace devio
