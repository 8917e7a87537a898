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
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetBatteryLevelStatus, {}, payload, Cached::No))
        return false;
    const auto decoded = codec::decodeLevelStatus(payload);
    if (!decoded) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    xlog_print(
        k_tag, xlog_level_info, "devio::Feature1000BatteryUnifiedLeveStatus::GetBatteryLevelStatus",
        "Feature1000BatteryUnifiedLeveStatus::GetBatteryLevelStatus(*BatteryDischargeLevel = "
        "%d, *BatteryDischargeNextLevel = %d, *BatteryStatus = %d)",
        decoded->dischargeLevel, decoded->dischargeNextLevel, decoded->status);
    if (dischargeLevel)
        *dischargeLevel = decoded->dischargeLevel;
    if (dischargeNextLevel)
        *dischargeNextLevel = decoded->dischargeNextLevel;
    if (status)
        *status = decoded->status;
    return true;
}

bool Feature1000BatteryUnifiedLeveStatus::GetBatteryCapability(std::int16_t* numberOfLevels,
                                                               std::int16_t* flags,
                                                               std::int32_t* nominalBatteryLife,
                                                               std::int32_t* batteryCriticalLevel) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetBatteryCapability, {}, payload, Cached::Yes))
        return false;
    const auto decoded = codec::decodeCapability(payload);
    if (!decoded) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    xlog_print(k_tag, xlog_level_info,
               "devio::Feature1000BatteryUnifiedLeveStatus::GetBatteryCapability",
               "Feature1000BatteryUnifiedLeveStatus::GetBatteryCapability(*NumberOfLevels = %d, "
               "*Flags = %d, *NominalBatteryLife = %d, *BatteryCriticalLevel = %d)",
               decoded->numberOfLevels, decoded->flags, decoded->nominalBatteryLife,
               decoded->batteryCriticalLevel);
    if (numberOfLevels)
        *numberOfLevels = decoded->numberOfLevels;
    if (flags)
        *flags = decoded->flags;
    if (nominalBatteryLife)
        *nominalBatteryLife = decoded->nominalBatteryLife;
    if (batteryCriticalLevel)
        *batteryCriticalLevel = decoded->batteryCriticalLevel;
    return true;
}

void Feature1000BatteryUnifiedLeveStatus::onFeatureReport(int function,
                                                          const std::vector<Byte>& payload) {
    // Every event number carries the same layout.
    const auto decoded = codec::decodeLevelStatus(payload);
    if (!decoded) {
        xlog_print(k_tag, xlog_level_warning,
                   "devio::Feature1000BatteryUnifiedLeveStatus::onFeatureReport",
                   "battery event of %zu bytes is too short, dropped", payload.size());
        set_last_error(ErrorCode::CommandResponseTooShort);
        return;
    }
    const codec::LevelStatus v = *decoded;
    Producer<IIFeature1000BatteryUnifiedLevelStatus::Report>::produce(
        [v](IIFeature1000BatteryUnifiedLevelStatus::Report* r) {
            r->onBatteryLevelStatus(v.dischargeLevel, v.dischargeNextLevel, v.status);
        },
        "Feature1000BatteryUnifiedLeveStatus::Report::onBatteryLevelStatus");
}

} // namespace devio
