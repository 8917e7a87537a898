#pragma once

#include <cstdint>

#include "devio/core/byte.h"

// The bytes of feature 0x2130, the ratchet wheel. The feature requires no length anywhere: a
// byte the device did not send reads as 0, and bytes beyond the layout are not read.

namespace devio::ratchet_wheel {

constexpr std::uint16_t featureId = 0x2130;
constexpr Byte functionGetWheelMode = 0;
constexpr Byte functionSetWheelMode = 1;
constexpr int eventWheelMovement = 0;

// Byte 0 of an answer or of another program's set (`divert`, 0-255).
std::uint16_t decodeMode(const Bytes& payload);
// Only the low byte of `divert` goes out.
Bytes encodeMode(std::uint16_t divert);

// Event 0: bytes 0 and 1 as signed 8-bit values.
struct Movement {
    int signed0;
    int signed1;
};
Movement decodeMovement(const Bytes& payload);

} // namespace devio::ratchet_wheel
