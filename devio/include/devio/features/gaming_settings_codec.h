#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of four small settings features of gaming devices: brightness 0x8040, report rate
// 0x8060, mode status 0x8090 and combined pedals 0x80D0. Decoders are empty when the payload
// is shorter than their layout; bytes beyond it are ignored.

namespace devio::brightness_control {

constexpr Byte functionGetInfo = 0;
constexpr Byte functionGetBrightness = 1;
constexpr Byte functionSetBrightness = 2;
constexpr Byte eventBrightnessChanged = 0;

struct Info {
    std::uint16_t first;
    std::uint8_t second;
    std::uint16_t third;
};
// Six bytes: first (0-1), second (2), third (3); bytes 4-5 are present but not read.
std::optional<Info> decodeInfo(const Bytes& payload);
// Bytes 0-1: a read's level and the change report's.
std::optional<std::uint16_t> decodeLevel(const Bytes& payload);
// The level's low 16 bits, high byte first.
Bytes levelParams(int level);

} // namespace devio::brightness_control

namespace devio::report_rate {

constexpr Byte functionGetReportRateInfo = 0;
constexpr Byte functionGetReportRate = 1;
constexpr Byte functionSetReportRate = 2;

// An interval in whole milliseconds, 1 to 8.
bool validRate(unsigned rate);
// Byte 0, any value.
std::optional<std::uint8_t> decodeByte(const Bytes& payload);

} // namespace devio::report_rate

namespace devio::mode_status {

constexpr Byte functionGetInfo = 0;
constexpr Byte functionSetModeStatus = 1;
constexpr Byte functionGetModeStatus = 2;
constexpr Byte eventStatus = 0;

// Bytes 0-1 of a read.
std::optional<std::array<Byte, 2>> decodePair(const Bytes& payload);
// The status report: bytes 0-3. A report of two or three bytes is dropped rather than filled
// with bytes the device never sent.
std::optional<std::array<Byte, 4>> decodeStatus(const Bytes& payload);

} // namespace devio::mode_status

namespace devio::combined_pedals {

constexpr Byte functionIsCombinedPedals = 0;
constexpr Byte functionSetCombinedPedals = 1;
constexpr Byte eventCombinedPedalsChanged = 0;

// Bit 0 of byte 0, in answers and reports.
std::optional<bool> decodeCombined(const Bytes& payload);

} // namespace devio::combined_pedals
