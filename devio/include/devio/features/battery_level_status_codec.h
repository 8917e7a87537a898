#pragma once

#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x1000: a battery as discharge level, next level and status, and the
// battery's capabilities. Each field is one unsigned byte unless noted.

namespace devio::battery_level_status {

constexpr std::uint16_t featureId = 0x1000;
constexpr Byte functionGetBatteryLevelStatus = 0;
constexpr Byte functionGetBatteryCapability = 1;

// Function 0's answer and every event of the feature share this layout. The values are
// 16-bit signed but always hold one unsigned byte, so a status of 0xFF stays 255.
struct LevelStatus {
    std::int16_t dischargeLevel;
    std::int16_t dischargeNextLevel;
    std::int16_t status;
};
constexpr std::size_t levelStatusLength = 3;

struct Capability {
    std::int16_t numberOfLevels;
    std::int16_t flags;
    std::int32_t nominalBatteryLife; // bytes 2-3, big-endian
    std::int32_t batteryCriticalLevel;
};
constexpr std::size_t capabilityLength = 5;

// Empty when the payload is shorter than its layout.
std::optional<LevelStatus> decodeLevelStatus(const Bytes& payload);
std::optional<Capability> decodeCapability(const Bytes& payload);

} // namespace devio::battery_level_status
