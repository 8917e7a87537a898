#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x2150, the thumbwheel: its information block, its status, the
// reporting set and its event report. The field names are positional (`word2` is the 16-bit
// value at offset 2, `byte5Bit1` bit 1 of byte 5); the library gives them no further meaning.

namespace devio::thumbwheel {

constexpr std::uint16_t featureId = 0x2150;
constexpr Byte functionGetThumbwheelInfo = 0;
constexpr Byte functionGetThumbwheelStatus = 1;
constexpr Byte functionSetThumbwheelReporting = 2;
constexpr int eventThumbwheel = 0;
constexpr std::size_t infoLength = 8;
constexpr std::size_t statusLength = 2;
constexpr std::size_t eventLength = 6;

struct Info {
    std::uint16_t word0;
    std::uint16_t word2;
    bool byte4Bit0;
    bool byte5Bit0;
    bool byte5Bit1;
    bool byte5Bit2;
    bool byte5Bit3;
    std::uint16_t word6;
};
std::optional<Info> decodeInfo(const Bytes& payload);

// The reporting mode byte as sent (the class accepts only 0 and 1), and bits 0-2 of byte 1.
struct Status {
    Byte mode;
    bool reportingFlag;
    bool byte1Bit1;
    bool byte1Bit2;
};
std::optional<Status> decodeStatus(const Bytes& payload);
// Whether a reporting mode byte is one the feature knows.
constexpr bool validMode(Byte mode) {
    return mode <= 1;
}
// The two bytes, unchanged.
Bytes encodeReporting(Byte mode, Byte flag);

struct Event {
    std::uint16_t word0;
    std::uint32_t word2;
    Byte byte4;
    bool byte5Bit1;
    bool byte5Bit2;
    bool byte5Bit3;
};
std::optional<Event> decodeEvent(const Bytes& payload);

} // namespace devio::thumbwheel
