#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of the three backlight features, 0x1981, 0x1982 and 0x1983: siblings with
// layouts of their own. Each decoder is empty when the payload is shorter than its layout;
// bytes beyond it are ignored.

namespace devio::backlight_1981 {

constexpr std::uint16_t featureId = 0x1981;
constexpr Byte functionGetBacklightDuration = 0;
constexpr Byte functionSetBacklightDuration = 1;

// Byte 0 of an answer (the duration) or of a change event's three bytes.
std::optional<std::uint16_t> decodeDuration(const Bytes& payload);
// Only the low byte of the duration goes out.
Bytes encodeDuration(std::uint16_t duration);

struct Change {
    short value0;
    short value1;
    short value2;
};
std::optional<Change> decodeChange(const Bytes& payload);

} // namespace devio::backlight_1981

namespace devio::backlight_1982 {

constexpr std::uint16_t featureId = 0x1982;
constexpr Byte functionGetBacklightConfig = 0;
constexpr Byte functionSetBacklightConfig = 1;
constexpr Byte functionGetBacklightInfo = 2;
constexpr Byte functionSetBacklightParameter = 3;

// Function 0's answer: four flags (byte 0 bit 0, byte 1 bits 0-2), three flags (byte 2 bits
// 0-2) and seven flags (byte 3 bits 0-6); byte 4 must be there but is not read.
struct Config {
    std::array<bool, 4> four;
    std::array<bool, 3> three;
    std::array<bool, 7> seven;
};
std::optional<Config> decodeConfig(const Bytes& payload);
// The four flags as function 0 reads them back, then the value byte.
Bytes encodeConfig(const std::array<bool, 4>& four, Byte value);

// Function 2's answer and event 0: two bytes, a status and an effect.
struct Info {
    Byte value0;
    Byte value1;
    Byte status;
    Byte effect;
};
std::optional<Info> decodeInfo(const Bytes& payload);

} // namespace devio::backlight_1982

namespace devio::backlight_1983 {

constexpr std::uint16_t featureId = 0x1983;
constexpr Byte functionGetBacklightFlags = 0;
constexpr Byte functionGetBacklightConfig = 1;
constexpr Byte functionSetBacklightConfig = 2;
constexpr Byte functionGetBacklightInfo = 3;

// Bits 0-3 of byte 0.
std::optional<std::array<bool, 4>> decodeFlags(const Bytes& payload);

// A 16-bit value, big-endian, then four flags in bits 0-3 of byte 2.
struct Config {
    std::uint16_t value;
    std::array<bool, 4> flags;
};
std::optional<Config> decodeConfig(const Bytes& payload);
Bytes encodeConfig(const Config& config);

// Function 3's answer and event 0: two bytes and a status.
struct Info {
    Byte value0;
    Byte value1;
    Byte status;
};
std::optional<Info> decodeInfo(const Bytes& payload);

} // namespace devio::backlight_1983
