#pragma once

#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x1F20: analogue-to-digital measurements, a 16-bit value with four
// status flags per index 0-15, and four functions with byte-sized values.

namespace devio::adc_measurement {

constexpr std::uint16_t featureId = 0x1F20;
constexpr Byte functionGetDeviceState = 0;
constexpr Byte functionGetFunction1Value = 1;
constexpr Byte functionSetFunction2Value = 2;
constexpr Byte functionGetFunction3Value = 3;
constexpr Byte functionSetFunction4Value = 4;

constexpr unsigned maxIndex = 15;
// Functions 3 and 4 exist from this version of the feature on.
constexpr std::uint32_t firstVersionWithFunctions3And4 = 4;
// The cached version before the device has told it.
constexpr std::uint32_t unknownVersion = 255;

// Function 0's answer and event 0: bytes 0-1 the value (high byte first), byte 2 the flags;
// bits 4-7 of byte 2 are not read.
struct State {
    std::uint16_t value;
    bool bit1;
    bool bit0;
    bool bit2;
    bool bit3;
};
constexpr std::size_t stateLength = 3;
constexpr std::size_t eventLength = 4;
std::optional<State> decodeState(const Bytes& payload);

// Function 3's answer: byte 0 the number; bit 0 of byte 1 the flag, which counts only when
// bit 0 of byte 0 is set.
struct Function3 {
    std::int32_t number;
    std::optional<bool> flag;
};
std::optional<Function3> decodeFunction3(const Bytes& payload);

} // namespace devio::adc_measurement
