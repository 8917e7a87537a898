#pragma once

#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x4530: one platform number, a byte, in the answers and in every
// notification.

namespace devio::dual_platform {

constexpr std::uint16_t featureId = 0x4530;
constexpr Byte functionGetPlatform = 0;
constexpr Byte functionSetPlatform = 1;

// Byte 0, widened with zeros; empty for an empty payload.
std::optional<std::uint16_t> decodePlatform(const Bytes& payload);
// The low byte of the number goes out.
Bytes setParams(std::uint16_t platform);

} // namespace devio::dual_platform
