#pragma once

#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x2205: one pointer scaling value, 16 bits, big-endian, unsigned.

namespace devio::pointer_motion_scaling {

constexpr std::uint16_t featureId = 0x2205;
constexpr Byte functionGetPointerScalingValue = 0;
constexpr Byte functionSetPointerScalingValue = 1;

// Bytes 0-1; empty for a payload shorter than 2 bytes.
std::optional<std::uint16_t> decodeScaling(const Bytes& payload);
// Bytes 0-1 with a missing byte read as 0: the set's answer, which is only logged.
std::uint16_t decodeLoggedScaling(const Bytes& payload);
Bytes encodeScaling(std::uint16_t value);

} // namespace devio::pointer_motion_scaling
