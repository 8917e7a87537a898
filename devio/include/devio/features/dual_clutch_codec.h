#pragma once

#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x8127 (dual clutch): an information byte, 32-bit parameters by
// selector, a four-byte settings record and its notification, which adds the clutch state and
// a flag. Reads take missing bytes as zero.

namespace devio::dual_clutch {

constexpr std::uint16_t featureId = 0x8127;
constexpr Byte functionGetInfo = 0;
constexpr Byte functionGetParameter = 1;
constexpr Byte functionGetSettings = 2;
constexpr Byte functionSetSettings = 3;
constexpr Byte eventSettings = 0;
constexpr std::size_t eventLength = 6;

struct Settings {
    bool flag;
    int first;
    int second;
    bool secondFlag;
};
// Bytes 0-3, zero where the payload ends.
Settings decodeSettings(const Bytes& payload);
// The low 8 bits of each.
Bytes settingsParams(int flag, int first, int second, int secondFlag);
// Bytes 0-3 big-endian, zero where the payload ends.
std::int32_t decodeParameter(const Bytes& payload);

struct SettingsEvent {
    Settings settings;
    std::uint8_t state;
    bool last;
};
// Function 0 with six bytes or more.
std::optional<SettingsEvent> decodeEvent(int function, const Bytes& payload);

} // namespace devio::dual_clutch
