#pragma once

#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x0021: the 32-byte crypto identifier comes as two halves of 16 bytes,
// the first 16 payload bytes of the answers to functions 0 and 1.

namespace devio::crypto_identifier {

constexpr std::uint16_t featureId = 0x0021;
constexpr Byte functionGetFirstHalf = 0;
constexpr Byte functionGetSecondHalf = 1;
constexpr Byte functionRegenerate = 2;
constexpr std::size_t halfLength = 16;

// The half an answer carries. A short report holds 3 payload bytes, the rest of its padded
// payload is filler, so only an answer of another report id can carry a half; either way the
// payload must hold 16 bytes. Empty otherwise.
std::optional<Bytes> decodeHalf(Byte reportId, const Bytes& payload);

// Whether another program's answer tells of a regeneration.
constexpr bool isForeignRegeneration(unsigned function) {
    return function == functionRegenerate;
}

} // namespace devio::crypto_identifier
