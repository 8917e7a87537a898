#pragma once

#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x1001: a battery voltage and a status byte, read and announced alike.

namespace devio::battery_voltage {

constexpr std::uint16_t featureId = 0x1001;
constexpr Byte functionGetBatteryInfo = 0;
constexpr Byte functionSendFunction1 = 1;
constexpr int eventBatteryInfo = 0;

// Bits 6 and 5 of the status byte carry nothing callers read, so they are dropped.
struct Info {
    std::uint16_t voltage; // bytes 0-1, big-endian
    std::uint8_t statusBit7;
    std::uint8_t statusBit4;
    std::uint8_t statusBit3;
    std::uint32_t statusLowBits; // bits 2-0
};
constexpr std::size_t infoLength = 3;
// The event asks one byte more than the answer, as devices have always been read.
constexpr std::size_t eventLength = 4;
constexpr std::size_t function1Length = 1;

// Empty when the payload is shorter than the answer's layout.
std::optional<Info> decodeInfo(const Bytes& payload);
// Empty for an event number other than 0 or a payload under eventLength.
std::optional<Info> decodeInfoEvent(int event, const Bytes& payload);

} // namespace devio::battery_voltage
