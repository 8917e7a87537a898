#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devio/core/byte.h"

// The bytes of feature 0x8137 (configuration profiles): the profile table (count, longest
// name, one info byte per profile), the status, and profile names as length and bytes. A
// count or a length reaching past the payload is refused, never read.

namespace devio::configuration_profiles {

constexpr std::uint16_t featureId = 0x8137;
constexpr Byte functionGetInfo = 0;
constexpr Byte functionGetStatus = 1;
constexpr Byte functionSetProfile = 2;
constexpr Byte functionGetProfileName = 3;
constexpr Byte functionSetProfileName = 4;
constexpr Byte eventStatus = 0;

struct Info {
    std::uint8_t count;
    std::uint8_t maxNameLength;
    std::vector<std::uint8_t> infoBytes; // one per profile
};
enum class Refusal { none, tooShort, beyondPayload };
// Function 0: bytes 0 and 1, then `count` info bytes.
std::optional<Info> decodeInfo(const Bytes& payload, Refusal* why = nullptr);

struct Status {
    std::uint8_t profile;
    bool flag;
};
std::optional<Status> decodeStatus(const Bytes& payload);

// Function 3: byte 1 the length L, bytes 2 .. L+1 the name.
std::optional<Bytes> decodeName(const Bytes& payload, Refusal* why = nullptr);
// Function 4: index, length, name; the caller keeps the name within 255 bytes.
Bytes nameParams(std::uint8_t index, const std::string& name);

// Event 0 with two bytes or more: bytes 0 and 1 as they came.
struct StatusEvent {
    std::uint8_t first;
    std::uint8_t second;
};
std::optional<StatusEvent> decodeEvent(int function, const Bytes& payload);

} // namespace devio::configuration_profiles
