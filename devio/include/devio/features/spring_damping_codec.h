#pragma once

#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of features 0x8131 (center spring) and 0x8133 (global damping): each one 16-bit
// setting, big-endian, read by function 0, written by function 1 and notified by event 0.

namespace devio::spring_damping {

constexpr std::uint16_t centerSpringId = 0x8131;
constexpr std::uint16_t globalDampingId = 0x8133;
constexpr Byte functionGet = 0;
constexpr Byte functionSet = 1;
constexpr Byte eventUpdated = 0;

// Bytes 0-1; empty for a shorter payload.
std::optional<std::uint16_t> decodeSetting(const Bytes& payload);
// The write both features share: the low 16 bits of `value`, high byte first.
Bytes settingParams(int value);
// Event 0 with two bytes or more.
std::optional<std::uint16_t> decodeEvent(int function, const Bytes& payload);

} // namespace devio::spring_damping
