#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "devio/core/byte.h"

// The bytes of feature 0x1990 (illumination light): the light's state, and for brightness and
// colour temperature alike an information record, a value and a list of levels read and
// written in pages. Decoders are empty when the payload is shorter than their layout.

namespace devio::illumination_light {

constexpr std::uint16_t featureId = 0x1990;
constexpr Byte functionGetIllumination = 0;
constexpr Byte functionSetIllumination = 1;
constexpr Byte functionGetBrightnessInfo = 2;
constexpr Byte functionGetBrightness = 3;
constexpr Byte functionSetBrightness = 4;
constexpr Byte functionGetBrightnessLevels = 5;
constexpr Byte functionSetBrightnessLevels = 6;
constexpr Byte functionGetColorTemperatureInfo = 7;
constexpr Byte functionGetColorTemperature = 8;
constexpr Byte functionSetColorTemperature = 9;
constexpr Byte functionGetColorTemperatureLevels = 10;
constexpr Byte functionSetColorTemperatureLevels = 11;

constexpr Byte eventIllumination = 0;
constexpr Byte eventBrightness = 1;
constexpr Byte eventColorTemperature = 2;

// A list's count travels in four bits, a page's values in three.
constexpr std::size_t maxLevels = 15;
constexpr std::size_t pageValues = 7;
constexpr std::size_t pageBytes = 16;

// Function 0: true for any byte but 0.
std::optional<bool> decodeIllumination(const Bytes& payload);
// Functions 3 and 8, and events 1 and 2: a big-endian value.
std::optional<std::uint16_t> decodeValue(const Bytes& payload);
Bytes valueParams(std::uint16_t value);

struct Info {
    std::uint16_t value1;
    std::uint16_t value2;
    std::uint16_t value3;
    std::uint16_t value4;
    bool flag1;
    bool flag2;
    bool flag3;
};
// Functions 2 and 7: eight bytes.
std::optional<Info> decodeInfo(const Bytes& payload);

// One page of a levels answer: three values, or `values` of the list from entry `first` on,
// of a list of `count` entries.
struct Page {
    bool three;
    std::uint16_t value1;
    std::uint16_t value2;
    std::uint16_t value3;
    std::size_t count;
    std::size_t first;
    std::vector<std::uint16_t> values;
};
// A whole page of 16 bytes.
std::optional<Page> decodePage(const Bytes& payload);
// The read of the page that begins at entry `index`.
Bytes readPageParams(std::size_t index);
// The write of three values: one page.
Bytes threeValuesParams(std::uint16_t value1, std::uint16_t value2, std::uint16_t value3);
// The pages that write `levels`, at most seven values each; one block reused from page to page,
// so the bytes after a page's values keep what the page before put there. Empty for an empty
// list; nullopt for more entries than the count's four bits carry.
std::optional<std::vector<Bytes>> listPages(const std::vector<std::uint16_t>& levels);
// Functions 6 and 11 without values: the list flag alone.
Bytes levelsFlagParams();

} // namespace devio::illumination_light
