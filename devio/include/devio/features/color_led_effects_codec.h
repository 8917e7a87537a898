#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "devio/core/byte.h"

// The bytes of the two lighting-effects features: 0x8070 (colour LED effects, a zone table read
// through functions 0 to 2) and 0x8071 (RGB effects, every description read through function 0
// with selector bytes). Decoders are empty when the payload is shorter than their layout.

namespace devio::color_led_effects {

constexpr std::uint16_t featureId8070 = 0x8070;
constexpr std::uint16_t featureId8071 = 0x8071;
// The version cache's value while the version is not known.
constexpr int unknownVersion = 255;

// 0x8070 functions.
constexpr Byte functionGetInfo = 0;
constexpr Byte functionGetZoneInfo = 1;
constexpr Byte functionGetZoneEffectInfo = 2;
constexpr Byte functionSetZoneEffect = 3;
constexpr Byte functionGetNvConfig = 4;
constexpr Byte functionSetNvConfig = 5;
constexpr Byte functionGetZoneValues = 6;
constexpr Byte functionGetFlags = 7;
constexpr Byte functionSetFlags = 8;
constexpr Byte functionGetZoneData = 9;
constexpr Byte functionSetZone = 10;
constexpr Byte functionSetOption = 11;
constexpr Byte functionGetZoneState = 12;
constexpr Byte functionSetZoneValue = 13;
constexpr Byte functionGetZoneEffectParams = 14;

// 0x8071 functions.
constexpr Byte rgbFunctionDescribe = 0;
constexpr Byte rgbFunctionSetEffect = 1;
constexpr Byte rgbFunctionSetIndexPair = 2;
constexpr Byte rgbFunctionNvConfig = 3;
constexpr Byte rgbFunctionZoneValues = 4;
constexpr Byte rgbFunctionFlags = 5;
constexpr Byte rgbFunctionSetZoneValue = 6;
constexpr Byte rgbFunctionValues = 7;
constexpr Byte rgbFunctionOption = 8;

// Notifications carry at least this many bytes.
constexpr std::size_t minEventPayload = 4;
// GetZoneEffectParams hands back at most this many effect parameter bytes.
constexpr std::size_t maxEffectParams = 10;

// An index byte of a request: empty for a value the byte cannot carry.
std::optional<Byte> indexByte(int index);

// Function 3 of 0x8070 and function 1 of 0x8071: zone, effect, the effect's own bytes.
Bytes setEffectParams(Byte zone, Byte effect, const Bytes& params);

// 0x8070 function 0: zone count, two words.
struct Info {
    int zoneCount;
    int info1;
    int info2;
};
std::optional<Info> decodeInfo(const Bytes& payload);

// A zone's description; `echo` is the zone index the answer repeats.
struct ZoneInfo {
    int echo;
    int id;
    int effectCount;
    int info;
};
// 0x8070 function 1: more than 4 bytes (echo, id, effect count, info).
std::optional<ZoneInfo> decodeZoneInfo(const Bytes& payload);
// 0x8071 function 0 with (zone, 0xFF): more than 5 bytes (echo, -, id, effect count, info).
std::optional<ZoneInfo> decodeRgbZoneInfo(const Bytes& payload);

// An effect's description, bytes 2 to 7 of both features' answers.
struct EffectInfo {
    int id;
    std::uint16_t info1;
    std::uint16_t info2;
};
std::optional<EffectInfo> decodeEffectInfo(const Bytes& payload);

// 0x8070 function 14: byte 1, then at most 10 parameter bytes from byte 2 on.
struct EffectParams {
    int value;
    Bytes params;
};
std::optional<EffectParams> decodeEffectParams(const Bytes& payload);

// Four big-endian words from `offset` on (0x8070 function 6: 2; 0x8071 function 4: 3).
std::optional<std::vector<int>> decodeFourWords(const Bytes& payload, std::size_t offset);

// 0x8071 function 0 with (0xFF, 0xFF): count, two words, a byte.
struct RgbInfo {
    std::uint16_t count;
    int info1;
    int info2;
    std::uint16_t info3;
};
std::optional<RgbInfo> decodeRgbInfo(const Bytes& payload);

// 0x8071's extended description comes in seven parts; the bytes each part must hold.
constexpr std::size_t extendedParts = 7;
std::size_t extendedPartLength(std::size_t part);
Bytes extendedPartParams(Byte selector1, Byte selector2, Byte part);
struct ExtendedInfo {
    Byte kind;
    std::uint16_t value1, value2, value3, value4, value5;
    Byte flag;
    Bytes data1; // 11 bytes
    Bytes data2; // 5 bytes
    Bytes data3; // 33 bytes
};
// The record from the seven parts' payloads; empty when a part is missing or too short.
std::optional<ExtendedInfo> decodeExtendedInfo(const std::vector<Bytes>& parts);

// 0x8071 function 7's set: value, then the pair's low half and its high half, each big-endian.
Bytes rgbValuesParams(int value, int pair);
struct RgbValues {
    int value;
    std::uint16_t low;
    std::uint16_t high;
};
std::optional<RgbValues> decodeRgbValues(const Bytes& payload);

} // namespace devio::color_led_effects
