#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of the two wheel mode features, 0x2110 and 0x2111: siblings with layouts of their
// own (0x2111 adds a capabilities read as function 0 and a second setting byte). Each decoder
// is empty when the payload is shorter than its layout; bytes beyond it are ignored.

namespace devio::wendrel_2110 {

constexpr std::uint16_t featureId = 0x2110;
constexpr Byte functionGetStatus = 0;
constexpr Byte functionSetStatus = 1;
constexpr std::size_t statusLength = 2;

// The status value (byte 0) and the one setting byte the feature knows (byte 1).
struct Status {
    std::uint8_t status;
    std::uint8_t setting;
};
std::optional<Status> decodeStatus(const Bytes& payload);
// The low 8 bits of the status value, then the setting byte.
Bytes encodeStatus(std::int32_t status, std::uint8_t setting);

} // namespace devio::wendrel_2110

namespace devio::wendrel_2111 {

constexpr std::uint16_t featureId = 0x2111;
constexpr Byte functionGetCapabilities = 0;
constexpr Byte functionGetStatus = 1;
constexpr Byte functionSetStatus = 2;
constexpr std::size_t capabilitiesLength = 4;
constexpr std::size_t statusLength = 3;

// Bit 0 of byte 0 (bits 1-7 are not read), then three byte values.
struct Capabilities {
    bool flag;
    std::uint8_t value1;
    std::uint8_t value2;
    std::uint8_t value3;
};
std::optional<Capabilities> decodeCapabilities(const Bytes& payload);

// The status value, then both setting bytes.
struct Status {
    std::uint8_t status;
    std::uint8_t setting1;
    std::uint8_t setting2;
};
std::optional<Status> decodeStatus(const Bytes& payload);
Bytes encodeStatus(std::int32_t status, std::uint8_t setting1, std::uint8_t setting2);

} // namespace devio::wendrel_2111
