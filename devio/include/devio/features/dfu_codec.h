#pragma once

#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x00D0, the firmware update. Packet index i goes out as packet number
// i + 1 (wrapping) with function number (i + 1) & 3; the start is function 4, the restart
// function 5 with the entity index. Answers and notifications hold a packet number in bytes
// 0-3 (high byte first) and the status in byte 4.

namespace devio::dfu {

constexpr std::uint16_t featureId = 0x00D0;
constexpr Byte functionStart = 4;
constexpr Byte functionRestart = 5;
constexpr std::size_t statusOffset = 4;

constexpr std::uint32_t packetNumber(std::uint32_t index) {
    return index + 1;
}
constexpr Byte packetFunction(std::uint32_t number) {
    return static_cast<Byte>(number & 3);
}

// Byte 4 of an answer; 0 for an answer too short to hold it (the core pads answers to 16
// payload bytes, so that only happens for a payload built elsewhere).
std::int32_t statusOf(const Bytes& payload);

// The packet number of a notification; empty below 4 bytes.
constexpr std::size_t notificationMinimum = 4;
std::optional<std::uint32_t> decodeNotifiedPacket(const Bytes& payload);

} // namespace devio::dfu
