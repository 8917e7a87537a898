#pragma once

#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x1010: one control byte of a device's charging.

namespace devio::charging_control {

constexpr std::uint16_t featureId = 0x1010;
constexpr Byte functionGetChargingControl = 0;
constexpr Byte functionSetChargingControl = 1;

// The answer holds the control byte and one more that must be there but means nothing to us.
constexpr std::size_t getLength = 2;

// Empty when the payload is shorter than getLength.
std::optional<std::uint8_t> decodeGet(const Bytes& payload);
// The low 8 bits of the argument.
Bytes setParams(std::int32_t control);

} // namespace devio::charging_control
