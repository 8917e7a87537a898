#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "devio/core/byte.h"

// The bytes of the headset equalizer, feature 0x8310: its description, the band values read in
// pages from a start band, the signed gain per band and the on/off state.

namespace devio::equalizer {

constexpr std::uint16_t featureId = 0x8310;
constexpr Byte functionGetInfo = 0;
constexpr Byte functionGetBandValues = 1;
constexpr Byte functionGetGains = 2;
constexpr Byte functionSetGains = 3;
constexpr Byte functionGetState = 4;
constexpr Byte functionSetState = 5;
constexpr std::size_t infoLength = 5;
// Byte 0 is not read; a page needs at least one byte after it.
constexpr std::size_t bandValuesMinimum = 2;
// The version no query has told yet.
constexpr int unknownVersion = 255;

struct Info {
    std::uint32_t count;
    std::uint32_t dbRange;
    std::uint32_t capabilities;
    std::int8_t dbMin;
    std::int8_t dbMax;
};
std::optional<Info> decodeInfo(const Bytes& payload);

// Whether `startBand` names one of `count` bands.
bool bandInRange(std::int32_t startBand, std::uint32_t count);
// The page's big-endian values from byte 1 on, as many as the payload holds whole and no more
// than the bands from `startBand` to the last; empty when the payload is shorter than a page.
std::optional<std::vector<std::int32_t>>
decodeBandValues(const Bytes& payload, std::int32_t startBand, std::uint32_t count);
// One signed gain per payload byte, for no more than `count` bands; empty for an empty payload.
std::optional<std::vector<std::int32_t>> decodeGains(const Bytes& payload, std::uint32_t count);
// The selector, then the low byte of each gain in list order.
Bytes encodeGains(Byte selector, const std::vector<std::int32_t>& gains);

std::optional<std::int32_t> decodeState(const Bytes& payload);
// Only 0 and 1 are states (a negative value is no state either).
bool stateValid(std::int32_t state);

} // namespace devio::equalizer
