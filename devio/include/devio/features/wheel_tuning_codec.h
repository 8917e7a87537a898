#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of the racing wheel's tuning features: the Quaver gains (0x8139), the operating
// range (0x8138), the axis mapping (0x8132) and the torque limit (0x8136). Every 16-bit field is
// big-endian. Each decoder is empty when the payload is shorter than its layout; bytes beyond
// it are ignored.

namespace devio::quaver {

constexpr std::uint16_t featureId = 0x8139;
constexpr Byte functionGetGainKF = 0;
constexpr Byte functionSetGainKF = 1;
constexpr Byte functionGetGainQV = 2;
constexpr Byte functionSetGainQV = 3;
// The notifications are numbered apart from the requests: 1 reports the gain that requests 2
// and 3 read and write.
constexpr int eventGainKF = 0;
constexpr int eventGainQV = 1;
constexpr std::size_t gainLength = 2;

std::optional<std::uint16_t> decodeGain(const Bytes& payload);
Bytes encodeGain(std::uint16_t gain);

} // namespace devio::quaver

namespace devio::operating_range {

constexpr std::uint16_t featureId = 0x8138;
constexpr Byte functionGetInfo = 0;
constexpr Byte functionGetOperatingRange = 1;
constexpr Byte functionSetOperatingRange = 2;
constexpr int eventRangeUpdated = 0;
constexpr std::size_t infoLength = 6;
constexpr std::size_t rangeLength = 2;

struct Info {
    std::uint16_t minimum;
    std::uint16_t maximum;
    std::uint16_t thirdValue;
};
std::optional<Info> decodeInfo(const Bytes& payload);
std::optional<std::uint16_t> decodeRange(const Bytes& payload);
Bytes encodeRange(std::uint16_t range);
// Both bounds are ranges the device takes.
bool rangeWithin(const Info& info, std::uint16_t range);

} // namespace devio::operating_range

namespace devio::axis_mapping {

constexpr std::uint16_t featureId = 0x8132;
constexpr Byte functionGetAxisCount = 0;
constexpr Byte functionGetAxisInfo = 1;
constexpr Byte functionGetReportAxis = 2;
constexpr Byte functionSetReportAxis = 3;
constexpr int eventReportAxisUpdated = 0;
constexpr std::size_t countLength = 1;
constexpr std::size_t infoLength = 6;
// Byte 0 (the axis echoed) is not read, byte 1 is the mapping.
constexpr std::size_t reportAxisLength = 2;
constexpr std::size_t updateLength = 2;

// The device's description of an axis: bytes 0-3 one value each, bytes 4-5 one word.
struct AxisInfo {
    std::uint8_t axis;
    std::uint8_t secondByte;
    std::uint8_t thirdByte;
    std::uint8_t fourthByte;
    std::uint16_t lastWord;
};
std::optional<AxisInfo> decodeAxisInfo(const Bytes& payload);
std::optional<std::uint8_t> decodeCount(const Bytes& payload);
std::optional<std::uint8_t> decodeReportAxis(const Bytes& payload);

struct Update {
    std::uint8_t axis;
    std::uint8_t reportAxis;
};
std::optional<Update> decodeUpdate(const Bytes& payload);

} // namespace devio::axis_mapping

namespace devio::torque_limit {

constexpr std::uint16_t featureId = 0x8136;
constexpr Byte functionGetInfo = 0;
constexpr Byte functionGetTorqueLimit = 1;
constexpr Byte functionSetTorqueLimit = 2;
constexpr int eventLimitUpdated = 0;
constexpr std::size_t infoLength = 1;
constexpr std::size_t limitLength = 2;

std::optional<std::uint8_t> decodeInfo(const Bytes& payload);
std::optional<std::uint16_t> decodeLimit(const Bytes& payload);
Bytes encodeLimit(std::uint16_t limit);

} // namespace devio::torque_limit
