#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "devio/core/byte.h"

// The bytes of feature 0x8123 (force feedback): the fixed-point fields a force is uploaded in,
// its header and four body layouts, and the list of expired force slots the device notifies.
// Levels are floats scaled, truncated toward zero and clamped in floating point (NaN gives 0),
// so that no value outside a field's range reaches an integer conversion.

namespace devio::force_feedback {

constexpr std::uint16_t featureId = 0x8123;
constexpr Byte functionGetInfo = 0;
constexpr Byte functionResetAll = 1;
constexpr Byte functionUploadForce = 2;
constexpr Byte functionSetForceValue = 3;
constexpr Byte functionClearForce = 4;
constexpr Byte functionGetWordSetting = 5;
constexpr Byte functionSetWordSetting = 6;
constexpr Byte functionGetLevelPair = 7;
constexpr Byte functionSetLevelPair = 8;

constexpr std::size_t layoutALength = 16;
constexpr std::size_t layoutBLength = 22;
constexpr std::size_t layoutCLength = 18;
constexpr std::size_t layoutDLength = 18;

// The fields, each the conversion and its bytes.
std::int32_t signedLevelValue(float value);   // × 32767, -32768 .. 32767
std::int32_t unsignedLevelValue(float value); // × 32767, 0 .. 65535
std::int32_t byteLevelValue(float value);     // × 255, 0 .. 255
std::int32_t fractionValue(float value);      // × 65535, 0 .. 65535
void appendSignedLevel(Bytes& out, float value);
void appendUnsignedLevel(Bytes& out, float value);
void appendByteLevel(Bytes& out, float value);
void appendWord(Bytes& out, int value); // the low 16 bits
void appendFraction(Bytes& out, float value);
float fractionOf(std::uint16_t word);

// The six header bytes: slot, type (4 bits) with a 3-bit value and a flag, two words.
struct Header {
    unsigned slot;
    int type;
    int bits3;
    bool flag;
    int word1;
    int word2;
};
Bytes headerBytes(const Header& h);

Bytes layoutA(const Header& h, float v1, float v2, int v3, float v4, int v5);
Bytes layoutB(const Header& h, float v1, float v2, int v3, float v4, float v5, int v6, float v7,
              int v8, float v9);
Bytes layoutC(const Header& h, float v1, float v2, float v3, float v4, float v5, float v6);
Bytes layoutD(const Header& h, float v1, float v2, float v3, int v4, float v5, int v6);

// Function 7: two fractions.
struct LevelPair {
    float first;
    float second;
};
std::optional<LevelPair> decodeLevelPair(const Bytes& payload);
Bytes levelPairParams(float first, float second);

// A notification: byte 0 the count n, bytes 1 .. n the slots. Empty when the count reaches
// past the payload (or the payload is empty).
std::optional<std::vector<unsigned>> decodeExpiredForces(const Bytes& payload);

} // namespace devio::force_feedback
