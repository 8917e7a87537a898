#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "devio/core/byte.h"
#include "devio/features/ifeature_2400_hybrid_tracking.h"

// The bytes of feature 0x2400, hybrid tracking: the engine's state, its reporting mode, and
// the speed and raw data reports.

namespace devio::hybrid_tracking {

constexpr std::uint16_t featureId = 0x2400;
constexpr Byte functionIsHybridEngineEnabled = 0;
constexpr Byte functionEnableHybridEngine = 1;
constexpr Byte functionGetHybridReportingMode = 2;
constexpr Byte functionSetHybridReportingMode = 3;
constexpr int eventStateChange = 1;
constexpr int eventRawData = 15;
constexpr std::size_t eventLength = 16;

// Only byte 0 = 1 is on. Empty for an empty payload.
std::optional<bool> decodeEnabled(const Bytes& payload);
// Byte 0 as sent; empty for an empty payload.
std::optional<Byte> decodeReportingMode(const Bytes& payload);
// The modes the feature accepts from the device: 0, 1 and 255.
constexpr bool knownReportingMode(Byte mode) {
    return mode == 0 || mode == 1 || mode == 255;
}

// Event 1; empty for a report under 16 bytes. Byte 13 is not read.
std::optional<HybridReporting::SpeedInfo> decodeSpeedInfo(const Bytes& payload);
// Event 15: every byte of a report of at least 16.
std::optional<Bytes> decodeRawData(const Bytes& payload);

} // namespace devio::hybrid_tracking
