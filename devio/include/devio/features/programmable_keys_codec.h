#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "devio/core/byte.h"

// The bytes of the three special-keys features, 0x1B00, 0x1B03 and 0x1B04: the controls (keys
// and buttons) with their ids, their reporting, and the key, raw-motion and diversion reports.
// 0x1B03 extends 0x1B00's layouts; 0x1B04 has its own. Decoders are empty when the payload is
// shorter than their layout; bytes beyond it are ignored.

namespace devio::special_keys {

constexpr Byte functionGetCount = 0;
constexpr Byte functionGetCtrlIdInfo = 1;
// 0x1B03 only.
constexpr Byte functionGetCtrlIdReporting = 4;
constexpr Byte functionSetCtrlIdReporting = 5;

// A control id travels in two bytes: one above 0xFFFF has none.
std::optional<Bytes> controlIdParams(std::uint32_t controlId);
// A reader's control id: its low 16 bits, as the wire has always carried them.
Bytes maskedControlIdParams(std::uint32_t controlId);

std::optional<std::uint32_t> decodeCount(const Bytes& payload);

struct CtrlIdInfo {
    std::uint32_t controlId;
    std::uint32_t taskId;
    Byte flags;
};
// Five bytes: control id, task id, flags.
std::optional<CtrlIdInfo> decodeCtrlIdInfo(const Bytes& payload);

// 0x1B03's reporting answer: the flags in byte 2.
std::optional<Byte> decodeReporting(const Bytes& payload);

// Every event of 0x1B00 and 0x1B03: four control ids in eight bytes, zeros included.
std::optional<std::vector<unsigned int>> decodeKeyChange(const Bytes& payload);

// Another program's reporting write on 0x1B03 (function 5): control id and bit 0 of the flags.
struct Diversion {
    std::uint32_t control;
    bool diverted;
};
std::optional<Diversion> decodeDiversion(const Bytes& payload);

} // namespace devio::special_keys

namespace devio::special_keys_1b04 {

constexpr Byte functionGetCount = 0;
constexpr Byte functionGetCtrlIdInfo = 1;
constexpr Byte functionGetCtrlIdReporting = 2;
constexpr Byte functionSetCtrlIdReporting = 3;

constexpr Byte eventKeyChange = 0;
constexpr Byte eventRawXY = 1;
constexpr Byte eventKeyEvents = 2;
constexpr Byte eventRawWheel = 4;

// The answers are read at these lengths, missing bytes as zero.
constexpr std::size_t countLength = 1;
constexpr std::size_t infoLength = 9;
constexpr std::size_t reportingLength = 6;
// A notification shorter than this is dropped, whatever its event.
constexpr std::size_t eventMinimum = 8;
constexpr std::size_t keyEventsLength = 15;

struct Info {
    std::uint32_t controlId;
    std::uint32_t taskId;
    Byte controlFlags;
    std::uint32_t byte5;
    std::uint32_t byte6;
    Byte byte7;
    Byte byte8;
};
// Each reads a payload brought to its length first (payload_of_length).
std::uint32_t decodeCount(const Bytes& payload);
Info decodeInfo(const Bytes& payload);
struct Reporting {
    Byte flags;
    std::uint32_t remap;
    Byte byte5;
};
Reporting decodeReporting(const Bytes& payload);

// Control id, flags, remap (its low 16 bits), byte5; empty for a control id above 0xFFFF.
std::optional<Bytes> setReportingParams(std::uint32_t controlId, Byte flags, std::uint32_t remap,
                                        Byte byte5);

// Event 0: four control ids.
std::optional<std::vector<unsigned int>> decodeKeyChange(const Bytes& payload);
// Event 1: X and Y, signed.
struct RawXY {
    int x;
    int y;
};
std::optional<RawXY> decodeRawXY(const Bytes& payload);
// Event 2: five groups of a control id and its value byte, in 15 bytes.
struct KeyEvents {
    std::vector<unsigned int> ids;
    std::vector<unsigned int> values;
};
std::optional<KeyEvents> decodeKeyEvents(const Bytes& payload);
// Event 4: bit 4 of byte 0, its low four bits and the signed motion.
struct RawWheel {
    bool flag;
    unsigned int value;
    int motion;
};
std::optional<RawWheel> decodeRawWheel(const Bytes& payload);

// Another program's reporting write (function 3): control id, flags and remap, five bytes.
struct Diversion {
    std::uint32_t control;
    Byte flags;
    std::uint32_t remap;
};
std::optional<Diversion> decodeDiversion(const Bytes& payload);

} // namespace devio::special_keys_1b04
