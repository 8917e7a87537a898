#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "devio/core/byte.h"
#include "devio/features/ifeature_8080_per_key_lighting.h"
#include "devio/features/ifeature_8081_per_key_lighting.h"

// The bytes of the two per-key lighting features: 0x8080 (by key type, in chunks of 14 keys)
// and 0x8081 (16-byte zone blocks). Decoders are empty when the payload is shorter than their
// layout; block builders are empty when the entries do not fit one block.

namespace devio::per_key_lighting {

constexpr std::uint16_t featureId8080 = 0x8080;
constexpr std::uint16_t featureId8081 = 0x8081;

// 0x8080.
constexpr Byte functionGetInfo = 0;
constexpr Byte functionGetKeyTypeInfo = 1;
constexpr Byte functionGetKeys = 2;
constexpr Byte functionSetKeyColors = 3;
constexpr Byte functionSetAllKeys = 4;
constexpr Byte functionFlush = 5;
constexpr std::size_t keysPerRequest = 14;
// The key type the model filter applies to, and the keys it keeps.
constexpr std::uint16_t filteredKeyType = 64;

using KeyColor = IFeature8080PerKeyLighting::KeyColor;
using KeyEntry = IFeature8080PerKeyLighting::KeyEntry;

// The deployment's two model product ids; none when the deployment names none (or names one
// that cannot be read, which is logged).
struct ModelIds {
    std::optional<std::uint16_t> infoFlagQuirk;
    std::optional<std::uint16_t> keyFilter;
};
ModelIds deploymentModelIds();

// Keys 1 and 2 only, in order, for key type 64 on the filtered model; the list as it is
// otherwise.
std::vector<KeyColor> filterKeys(std::vector<KeyColor> colors, std::uint16_t keyType,
                                 bool filteredModel);
// One request: key type, count, then the entries' four bytes: at most 14 entries (60 bytes).
Bytes keyColorsParams(std::uint16_t keyType, const KeyColor* first, std::size_t count);
Bytes allKeysParams(std::uint16_t keyType, Byte red, Byte green, Byte blue);
Bytes keyPageParams(std::uint16_t keyType, std::uint16_t offset, Byte selector);

// Function 0; bit 1 of the flags cleared on the quirk model.
std::optional<IFeature8080PerKeyLighting::PerKeyLightingInfo> decodeInfo(const Bytes& payload,
                                                                         bool quirkModel);
std::optional<IFeature8080PerKeyLighting::KeyTypeInfo> decodeKeyTypeInfo(const Bytes& payload);
// A page of `page` keys: at least 4 + 4 × page bytes; every item from byte 4 to the end whose
// key id is not 0.
std::optional<std::vector<KeyEntry>> decodeKeyPage(const Bytes& payload, std::size_t page);

// 0x8081.
constexpr Byte zoneFunctionGetInfo = 0;
constexpr Byte zoneFunctionIndividual = 1;
constexpr Byte zoneFunctionConsecutive = 2;
constexpr Byte zoneFunctionDelta5 = 3;
constexpr Byte zoneFunctionDelta4 = 4;
constexpr Byte zoneFunctionRange = 5;
constexpr Byte zoneFunctionSingleValue = 6;
constexpr Byte zoneFunctionFrameEnd = 7;
constexpr std::size_t blockSize = 16;
constexpr std::size_t maxIndividualZones = 4;
constexpr std::size_t maxConsecutiveGroups = 5;
constexpr std::size_t maxRanges = 3;
constexpr std::size_t maxSingleValueZones = 13;

using Zones = IFeature8081PerKeyLighting;
std::optional<Bytes> individualBlock(const std::vector<Zones::RgbZone>& zones);
std::optional<Bytes> consecutiveBlock(const Zones::ConsecutiveRgbZones& zones);
Bytes delta5Block(const Zones::DeltaBlock5bit& block);
std::optional<Bytes> rangeBlock(const std::vector<Zones::RgbZoneRange>& ranges);
std::optional<Bytes> singleValueBlock(const Zones::RgbZonesSingleValue& zones);
Bytes frameEndParams(Byte frameFlags, std::uint16_t frameValueA, std::uint16_t frameValueB);

} // namespace devio::per_key_lighting
