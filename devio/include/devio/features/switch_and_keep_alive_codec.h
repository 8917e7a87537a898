#pragma once

#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x0008: keep-alive time-outs, 16 bits each, high byte first.

namespace devio::switch_and_keep_alive {

constexpr std::uint16_t featureId = 0x0008;
constexpr Byte functionGetTimeoutRange = 0;
constexpr Byte functionKeepAlive = 1;
constexpr Byte functionTerminate = 2;

struct TimeoutRange {
    std::uint16_t timeoutMin;
    std::uint16_t timeoutMax;
};
constexpr std::size_t timeoutRangeLength = 4;
constexpr std::size_t finalTimeoutLength = 2;

// Empty when the payload is shorter than its layout.
std::optional<TimeoutRange> decodeTimeoutRange(const Bytes& payload);
std::optional<std::uint16_t> decodeFinalTimeout(const Bytes& payload);

Bytes keepAliveParams(std::uint16_t requestedTimeout);

} // namespace devio::switch_and_keep_alive
