#pragma once

#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x2230: angle snapping on or off.

namespace devio::angle_snapping {

constexpr std::uint16_t featureId = 0x2230;
constexpr Byte functionGetAngleSnapping = 0;
constexpr Byte functionSetAngleSnapping = 1;

// Only byte 0 = 1 is on; every other value is off. Empty for an empty payload.
std::optional<bool> decodeEnabled(const Bytes& payload);

} // namespace devio::angle_snapping
