#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "devio/core/byte.h"

// The bytes of the older gesture feature 0x6500: its answers and the record chain of its event
// report. Each decoder is empty when the payload is shorter than its layout.

namespace devio::gestures_6500 {

constexpr std::uint16_t featureId = 0x6500;
constexpr Byte functionGetGestureCount = 0;
constexpr Byte functionGetGestureIDInfo = 1;
constexpr Byte functionIsEnabled = 2;
constexpr Byte functionEnable = 3;
constexpr Byte functionReadGestureData = 4;

// Function 0: the count, one byte.
std::optional<int> decodeCount(const Bytes& payload);

// Function 1: gesture id and task id (signed 16-bit each), flags.
struct IdInfo {
    int gestureId;
    int taskId;
    int flags;
};
std::optional<IdInfo> decodeIdInfo(const Bytes& payload);
Bytes idInfoParams(Byte index);

// Function 2: byte 2 is the enabled value.
std::optional<std::int16_t> decodeEnabled(const Bytes& payload);
Bytes gestureIdParams(std::uint16_t gestureId);
Bytes enableParams(std::uint16_t gestureId, int enable);

// Function 4: the bytes from offset 4 on; empty answer refused. A payload of 4 bytes or fewer
// yields no bytes.
std::optional<Bytes> decodeGestureData(const Bytes& payload);
Bytes gestureDataParams(std::uint16_t a, std::uint16_t b);

// One record of the event report: a 16-bit id, the event type (high nibble) and its data.
struct Record {
    std::uint16_t gestureId;
    int eventType;
    Bytes data;
    // The record's data byte `offset`, or 0 past its data: a field the record does not carry
    // reads as 0.
    Byte at(std::size_t offset) const { return offset < data.size() ? data[offset] : 0; }
    // The signed 16-bit field at `offset` of the data, big-endian, 0 where it is missing.
    int s16(std::size_t offset) const {
        return static_cast<std::int16_t>(
            static_cast<std::uint16_t>(at(offset) << 8 | at(offset + 1)));
    }
};

// The record chain: records from offset 0 while the next one starts below offset 16 at a
// non-zero byte. A record whose header or data does not fit in the payload ends the chain
// (`cut` is then set); the records before it stand. Empty for a payload under 4 bytes.
struct Chain {
    std::vector<Record> records;
    bool cut = false;
    std::size_t cutAt = 0; // the offset of the record that did not fit
};
Chain decodeRecords(const Bytes& payload);

// The gesture ids by kind.
enum class Kind { None, Tap, Scroll, Swipe, Zoom, Rotate };
Kind kindOf(std::uint16_t gestureId);

// Swipe direction values, as the interface names them.
constexpr int directionUp = 1;
constexpr int directionDown = 2;
constexpr int directionLeft = 3;
constexpr int directionRight = 4;
// The direction a swipe start chooses: the larger axis wins, |dx| on a tie.
int swipeDirection(int dx, int dy);

} // namespace devio::gestures_6500
