#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x1A01, the three-axis sensor: its parameter block, its single setting
// and value bytes, and its three-value notifications. Multi-byte fields are big-endian.

namespace devio::sensor_3d {

constexpr std::uint16_t featureId = 0x1A01;
constexpr Byte functionSetParameters = 0;
constexpr Byte functionGetParameters = 1;
constexpr Byte functionGetSetting = 2;
constexpr Byte functionSetSetting = 3;
constexpr Byte functionGetValue = 4;
constexpr int eventRawXYZ = 0;
constexpr int eventNotif1 = 1;
// The answer a parameter write wants; the bytes are not decoded.
constexpr std::size_t setParametersAnswerLength = 12;
constexpr std::size_t parametersLength = 11;
constexpr std::size_t notificationLength = 8;

// The block as read back: the written block without its leading byte `a`.
struct Parameters {
    std::uint8_t b = 0;
    std::uint16_t c = 0;
    std::uint8_t d = 0;
    std::uint8_t e = 0;
    std::uint16_t f = 0;
    std::uint16_t g = 0;
    std::uint16_t h = 0;
};

// Function 0's twelve bytes: a, b, c, d, e, f, g, h.
Bytes setParametersParams(std::uint8_t a, const Parameters& rest);
// The answer to function 1; empty for one under 11 bytes.
std::optional<Parameters> decodeParameters(const Bytes& payload);
// Byte 0 of the answer to functions 2 and 4; empty for an empty answer.
std::optional<std::uint8_t> decodeByte(const Bytes& payload);
// The one zero byte functions 1, 2 and 4 ask with.
Bytes readParams();

// Notifications 0 and 1: three signed 16-bit values at bytes 0, 2 and 4; empty for a
// notification under 8 bytes.
struct Triple {
    std::int16_t first = 0;
    std::int16_t second = 0;
    std::int16_t third = 0;
};
std::optional<Triple> decodeTriple(const Bytes& payload);

} // namespace devio::sensor_3d
