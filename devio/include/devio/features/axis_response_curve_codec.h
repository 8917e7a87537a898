#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "devio/core/byte.h"

// The bytes of features 0x80A4 (axis response curve: a curve as a list of points, read in
// pages and written in packets whose sizes the device announces) and 0x80A3 (the older curve
// given by three settings and a flag per axis). Multi-byte fields are big-endian; decoders are
// empty when the payload is shorter than their layout.

namespace devio::axis_response_curve {

constexpr std::uint16_t featureId = 0x80A4;
constexpr Byte functionGetInfo = 0;
constexpr Byte functionGetAxisInfo = 1;
constexpr Byte functionGetCurvePoints = 2;
constexpr Byte functionBeginWrite = 3;
constexpr Byte functionWritePoints = 4;
constexpr Byte functionEndWrite = 5;
constexpr Byte functionResetCurve = 6;
constexpr Byte functionGetCurveValue = 7;

// The count of a write travels in one byte.
constexpr std::size_t maxPointsPerCall = 255;

struct Info {
    std::uint8_t infoByte0;
    std::uint8_t maxPointsPerRead;
    std::uint8_t maxPointsPerWrite;
};
// Function 0: three bytes.
std::optional<Info> decodeInfo(const Bytes& payload);

struct AxisInfo {
    std::uint8_t infoByte0;
    std::uint16_t infoWord1;
    std::uint16_t infoWord3;
    std::uint8_t infoByte5;
    std::uint16_t infoSize6;
    std::uint16_t infoSize8;
    std::uint8_t infoByte10;
};
// Function 1: eleven bytes.
std::optional<AxisInfo> decodeAxisInfo(const Bytes& payload);

struct Point {
    std::uint16_t x;
    std::uint16_t y;
};

// The read of `count` points from `start` on.
Bytes pageParams(std::uint8_t axis, std::uint16_t start, std::uint8_t count);
// One page's answer: byte 0 the curve header, byte 3 the number of points, then the points.
struct Page {
    std::uint8_t header;
    std::uint8_t count;
    // Empty unless the payload holds all `count` points.
    std::optional<std::vector<Point>> points;
};
// Empty for a payload shorter than the four bytes before the points.
std::optional<Page> decodePage(const Bytes& payload);

// The packets that write `points`, at most `perPacket` (at least 1) points each: a count byte,
// then the points, four bytes each.
std::vector<Bytes> writePackets(const std::vector<Point>& points, std::size_t perPacket);

struct EndStatus {
    std::uint8_t status;
    std::uint16_t value;
};
// Function 5: three bytes.
std::optional<EndStatus> decodeEndStatus(const Bytes& payload);

struct Value {
    std::uint8_t tag;
    std::uint16_t a;
    std::uint16_t b;
};
Bytes valueParams(std::uint8_t axis, std::uint16_t value);
// Function 7: five bytes.
std::optional<Value> decodeValue(const Bytes& payload);

} // namespace devio::axis_response_curve

namespace devio::legacy_axis_response_curve {

constexpr std::uint16_t featureId = 0x80A3;
constexpr Byte functionGetInfo = 0;
constexpr Byte functionGetAxisInfo = 1;
constexpr Byte functionGetCurve = 2;
constexpr Byte functionSetCurve = 3;
constexpr Byte functionGetCurveValue = 4;

// Function 0: byte 0.
std::optional<std::uint8_t> decodeInfo(const Bytes& payload);

struct AxisInfo {
    std::uint16_t word0;
    std::uint16_t word2;
    std::uint8_t byte4;
    std::uint8_t byte5;
};
// Function 1: six bytes.
std::optional<AxisInfo> decodeAxisInfo(const Bytes& payload);

struct Curve {
    std::uint8_t settingA;
    std::uint8_t settingB;
    std::uint8_t settingC;
    bool flag;
};
// Function 2: four bytes; the flag is bit 0 of byte 3.
std::optional<Curve> decodeCurve(const Bytes& payload);
// Function 3: the axis, the low byte of each setting, the flag as 0 or 1.
Bytes curveParams(std::uint8_t axis, int settingA, int settingB, int settingC, bool flag);

Bytes valueParams(std::uint8_t axis, std::uint16_t value);
// Function 4: bytes 0-1.
std::optional<std::uint16_t> decodeValue(const Bytes& payload);

} // namespace devio::legacy_axis_response_curve
