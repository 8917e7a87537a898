#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x2250, activity tracking: the analysis mode and four 32-bit counters,
// big-endian, unsigned.

namespace devio::activity_tracking {

constexpr std::uint16_t featureId = 0x2250;
constexpr Byte functionGetAnalysisMode = 0;
constexpr Byte functionSetAnalysisMode = 1;
constexpr Byte functionGetAnalysisData = 2;
constexpr std::size_t dataLength = 16;

// Byte 0 non-zero is on; bit 0 of byte 1 (a missing byte 1 reads as 0). At least 1 byte.
struct Mode {
    bool enabled;
    bool byte1Bit0;
};
std::optional<Mode> decodeMode(const Bytes& payload);
// Another program's set: on when there is a byte 0 and it is not 0.
bool decodeForeignMode(const Bytes& payload);

struct Data {
    std::uint32_t posX;
    std::uint32_t negX;
    std::uint32_t posY;
    std::uint32_t negY;
};
// At least 16 bytes.
std::optional<Data> decodeData(const Bytes& payload);

} // namespace devio::activity_tracking
