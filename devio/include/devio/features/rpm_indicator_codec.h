#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devio/core/byte.h"

// The bytes of the two RPM indicator features, 0x807A (mode, LED values, RPM values) and 0x807B
// (stored LED patterns and their names), and the three packings of LED values they share:
//   1  three bytes per value, high byte first;
//   2  one byte per value (its low byte);
//   3  one bit per value, least significant bit first (non-zero is 1).
// Any other format carries nothing.

namespace devio::rpm_indicator {

constexpr std::uint16_t featureId807A = 0x807A;
constexpr std::uint16_t featureId807B = 0x807B;

// 0x807A functions.
constexpr Byte functionGetInfo = 0;
constexpr Byte functionGetData = 1;
constexpr Byte functionGetMode = 2;
constexpr Byte functionSetMode = 3;
constexpr Byte functionGetLeds = 4;
constexpr Byte functionSetLeds = 5;
constexpr Byte functionSetRpmValues = 6;
constexpr Byte functionGetRpmValues = 7;
constexpr Byte eventModeChanged = 0;

// 0x807B functions.
constexpr Byte patternFunctionGetInfo = 0;
constexpr Byte patternFunctionGetPattern = 1;
constexpr Byte patternFunctionSetPattern = 2;
constexpr Byte patternFunctionGetName = 3;
constexpr Byte patternFunctionSetName = 4;

bool knownFormat(unsigned format);

// The values packed for the device. Format 1 packs every value (the count is not used);
// formats 2 and 3 at most `count`.
Bytes packValues(unsigned format, unsigned count, const std::vector<unsigned>& values);
// At most `count` values unpacked from `data`; never past its end.
std::vector<unsigned> unpackValues(unsigned format, unsigned count, const Bytes& data);

// 0x807A function 0: format, a byte, the count.
struct Info {
    Byte format;
    Byte second;
    Byte count;
};
std::optional<Info> decodeInfo(const Bytes& payload);

// 0x807A function 7: three big-endian words.
struct RpmValues {
    int value1;
    int value2;
    int value3;
};
std::optional<RpmValues> decodeRpmValues(const Bytes& payload);
Bytes rpmValuesParams(int value1, int value2, int value3);

// 0x807B function 0: five bytes.
struct PatternInfo {
    Byte indexBase;
    Byte indexSpan;
    Byte maxNameLength;
    Byte format;
    Byte valueCount;
};
std::optional<PatternInfo> decodePatternInfo(const Bytes& payload);

// 0x807B function 3: the name's length in byte 1, its bytes from byte 2 on (cut at the end of
// the payload). Empty for fewer than 2 bytes.
std::optional<std::string> decodePatternName(const Bytes& payload);

} // namespace devio::rpm_indicator
