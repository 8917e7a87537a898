#pragma once

#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x1A00 of a presentation remote: one 16-bit value, and one block of
// presenter parameters. 16-bit fields go high byte first.

namespace devio::presenter_control {

constexpr std::uint16_t featureId = 0x1A00;
constexpr Byte functionGetValue = 0;
constexpr Byte functionSetValue = 1;
constexpr Byte functionSetParameters = 2;
constexpr Byte functionGetParameters = 3;

// Empty when fewer than two bytes came.
std::optional<std::uint16_t> decodeValue(const Bytes& payload);
Bytes encodeValue(std::uint16_t value, Byte extra);

struct Parameters {
    Byte a;
    Byte b;
    std::uint16_t c;
    Byte d;
    std::uint16_t e;
    Byte f;
    Byte g;
    Byte h;
    Byte i;
};
// Eleven bytes, a first.
Bytes encodeParameters(const Parameters& p);

// Function 3's answer holds b to i without a; i is there only in a tenth byte.
struct ReadParameters {
    Byte b;
    std::uint16_t c;
    Byte d;
    std::uint16_t e;
    Byte f;
    Byte g;
    Byte h;
    std::optional<Byte> i;
};
constexpr std::size_t readParametersLength = 9;
std::optional<ReadParameters> decodeParameters(const Bytes& payload);

} // namespace devio::presenter_control
