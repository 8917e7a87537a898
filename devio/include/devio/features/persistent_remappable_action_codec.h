#pragma once

#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x1C00 (persistent remappable action), passed through without meaning:
// four readers and three writers. Decoders are empty when the payload is shorter than their
// layout.

namespace devio::persistent_remappable_action {

constexpr std::uint16_t featureId = 0x1C00;
constexpr Byte functionGet0 = 0;
constexpr Byte functionGet1 = 1;
constexpr Byte functionGet2 = 2;
constexpr Byte functionGet3 = 3;
constexpr Byte functionSet4 = 4;
constexpr Byte functionSet5 = 5;
constexpr Byte functionSet6 = 6;

// Functions 0 and 2: a big-endian word.
std::optional<std::uint32_t> decodeWord(const Bytes& payload);
// Function 1: two bytes.
struct Pair {
    std::uint32_t first;
    std::uint32_t second;
};
std::optional<Pair> decodePair(const Bytes& payload);
// Function 3: eight bytes.
struct Record {
    std::uint32_t word0;
    Byte byte2;
    Byte byte3;
    std::uint32_t word4;
    Byte byte6;
    Byte byte7;
};
std::optional<Record> decodeRecord(const Bytes& payload);
// What the record holds after a failure: every field all ones.
Record failedRecord();

// The 16-bit inputs go out as their low 16 bits, big-endian, the 8-bit ones as their low byte.
Bytes get3Params(std::int32_t v, std::int32_t a);
Bytes set4Params(std::int32_t v, std::int32_t a, std::int32_t b, std::int32_t w, std::int32_t c);
Bytes set5Params(std::int32_t v, std::int32_t a);

} // namespace devio::persistent_remappable_action
