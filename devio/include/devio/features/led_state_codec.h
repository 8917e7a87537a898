#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x18A1: thirty on/off flags of the device's LEDs packed into five
// bytes. Byte 0 holds flags 0-5 in bits 0-5; byte 1 is not used; bytes 2, 3 and 4 hold flags
// 6-13, 14-21 and 22-29, bit n of each holding the first of its flags plus n.

namespace devio::led_state {

constexpr std::uint16_t featureId = 0x18A1;
constexpr Byte functionGetLEDStateInfo = 0;
constexpr Byte functionGetLEDState = 1;
constexpr Byte functionSetLEDState = 2;

constexpr std::size_t flagCount = 30;
constexpr std::size_t packedLength = 5;
using Flags = std::array<bool, flagCount>;

// Empty when the payload is shorter than the five packed bytes; what follows them is ignored,
// and so are byte 1 and the two top bits of byte 0.
std::optional<Flags> decodeFlags(const Bytes& payload);
// Exactly five bytes, the unused bits 0.
Bytes encodeFlags(const Flags& flags);

} // namespace devio::led_state
