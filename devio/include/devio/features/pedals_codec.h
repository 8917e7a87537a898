#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "devio/core/byte.h"

// The bytes of features 0x8134 (brake force: an information byte and the 16-bit maximum load
// point, big-endian, read, written and notified) and 0x8135 (pedal status: a count and that
// many pairs of pedal and status bytes).

namespace devio::brake_force {

constexpr std::uint16_t featureId = 0x8134;
constexpr Byte functionGetInfo = 0;
constexpr Byte functionGetMaxLoadPoint = 1;
constexpr Byte functionSetMaxLoadPoint = 2;
constexpr Byte eventMaxLoadPoint = 0;

// Byte 0, zero for an empty payload.
std::uint8_t decodeInfo(const Bytes& payload);
// Bytes 0-1, zero where the payload ends.
std::uint16_t decodeMaxLoadPoint(const Bytes& payload);
Bytes maxLoadPointParams(std::uint16_t value);
// Event 0 with two bytes or more.
std::optional<std::uint16_t> decodeEvent(int function, const Bytes& payload);

} // namespace devio::brake_force

namespace devio::pedal_status {

constexpr std::uint16_t featureId = 0x8135;
constexpr Byte functionGetPedalStatus = 0;

// Byte 0 the count N, then N pairs (pedal, status). Empty when the payload is empty or ends
// before the last pair.
std::optional<std::vector<std::pair<std::uint8_t, std::uint8_t>>>
decodeStatus(const Bytes& payload);

} // namespace devio::pedal_status
