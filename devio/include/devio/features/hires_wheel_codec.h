#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x2121, the high-resolution wheel: its capability, the wheel mode
// (four flags and two byte values, the same in answers, in the set request and in another
// program's set), the ratchet switch, the analytics block and the two event reports.

namespace devio::hires_wheel {

constexpr std::uint16_t featureId = 0x2121;
constexpr Byte functionGetWheelCapability = 0;
constexpr Byte functionGetWheelMode = 1;
constexpr Byte functionSetWheelMode = 2;
constexpr Byte functionGetRatchetSwitchState = 3;
constexpr Byte functionGetAnalyticsData = 4;
constexpr int eventWheelMovement = 0;
constexpr int eventRatchetSwitch = 1;
constexpr std::size_t analyticsLength = 16;

// C0, the flags K0-K4 (bits 0-4 of byte 1) and C2, C3. At least 2 bytes; a missing C2 or C3
// reads as 0.
struct Capability {
    std::uint8_t c0;
    std::array<bool, 5> k;
    std::uint8_t c2;
    std::uint8_t c3;
};
std::optional<Capability> decodeCapability(const Bytes& payload);

// F0-F3 in bits 0-3 of byte 0, V1 and V2 in bytes 1 and 2. At least 3 bytes.
struct Mode {
    bool f0 = false;
    bool f1 = false;
    bool f2 = false;
    bool f3 = false;
    std::uint8_t v1 = 0;
    std::uint8_t v2 = 0;
};
std::optional<Mode> decodeMode(const Bytes& payload);
// Exactly 3 bytes: the flags (bits 4-7 zero) and the low 8 bits of V1 and V2.
Bytes encodeMode(bool f0, bool f1, bool f2, bool f3, std::int32_t v1, std::int32_t v2);

// Bit 0 of byte 0; at least 1 byte.
std::optional<bool> decodeRatchetState(const Bytes& payload);

// Every byte of an answer of at least 16 bytes, unchanged.
std::optional<Bytes> decodeAnalytics(const Bytes& payload);
// Another program's analytics read: exactly 16 bytes, or nothing.
std::optional<Bytes> decodeForeignAnalytics(const Bytes& payload);

// Event 0: a flag (bit 4) and a 4-bit value (bits 0-3) of byte 0, then two signed 16-bit
// values, high byte first. At least 5 bytes.
struct Movement {
    bool flag;
    unsigned int value;
    int first;
    int second;
};
std::optional<Movement> decodeMovement(const Bytes& payload);

} // namespace devio::hires_wheel
