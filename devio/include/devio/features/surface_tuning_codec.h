#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x2240, surface tuning: a 9-byte information block, three tuning
// bytes, and the two calibration-done events. The library gives the bytes no meaning.

namespace devio::surface_tuning {

constexpr std::uint16_t featureId = 0x2240;
constexpr Byte functionGetSurfaceTuningInfo = 0;
constexpr Byte functionSetSurfaceTuning = 1;
constexpr Byte firstRunCommand = 2;
constexpr Byte lastRunCommand = 6;
constexpr int eventShutterCalibrationDone = 0;
constexpr int eventSqualCalibrationDone = 1;
constexpr std::size_t infoLength = 9;
// An answer shorter than this is too short; one up to infoLength fails without an error code.
constexpr std::size_t infoMinimum = 2;
constexpr std::size_t eventLength = 3;

using Info = std::array<Byte, infoLength>;
// Bytes 0-8; empty for a payload under 9 bytes.
std::optional<Info> decodeInfo(const Bytes& payload);
// The three bytes in order, then 0x01.
Bytes encodeTuning(const std::array<Byte, 3>& tuning);

// Either event: status byte 0 (0 is success), bytes 1 and 2. At least 3 bytes, for event 0
// as well.
struct Calibration {
    bool success;
    Byte byte1;
    Byte byte2;
};
std::optional<Calibration> decodeCalibration(const Bytes& payload);

} // namespace devio::surface_tuning
