#pragma once

#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x2006: the axes orientation, one 16-bit value, big-endian, whose bits
// the library gives no meaning.

namespace devio::pointer_axes_orientation {

constexpr std::uint16_t featureId = 0x2006;
constexpr Byte functionGetAxesOrientation = 0;
constexpr Byte functionSetAxesOrientation = 1;

// Bytes 0-1 of either answer; empty for a payload shorter than 2 bytes.
std::optional<std::uint16_t> decodeOrientation(const Bytes& payload);
// Exactly the two bytes, high byte first.
Bytes encodeOrientation(std::uint16_t orientation);

} // namespace devio::pointer_axes_orientation
