#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "devio/core/byte.h"
#include "devio/runtime/error_code.h"

// The bytes of three features of gaming mice: the button spy 0x8110, latency monitoring 0x8111
// and gaming attachments 0x8120. Decoders are empty when the payload is shorter than their
// layout; bytes beyond it are ignored.

namespace devio::mouse_button_spy {

constexpr Byte functionGetButtonCount = 0;
constexpr Byte functionStartSpy = 1;
constexpr Byte functionStopSpy = 2;
constexpr Byte functionGetRemapping = 3;
constexpr Byte functionSetRemapping = 4;
constexpr Byte eventButtons = 0;

constexpr std::size_t tableLength = 16;
// A button report carries at least this many bytes.
constexpr std::size_t buttonsMinimum = 8;

// Byte 0: the button count; any answer of at least one byte for the start and stop.
std::optional<std::uint32_t> decodeByte(const Bytes& payload);
// Bytes 0-15.
std::optional<Bytes> decodeTable(const Bytes& payload);
// Sixteen bytes: the table's first 16 entries, the identity (i + 1) where it has none.
Bytes tableParams(const Bytes& table);
// Bytes 0-1 of a report of at least eight bytes.
std::optional<std::uint16_t> decodeButtons(const Bytes& payload);

} // namespace devio::mouse_button_spy

namespace devio::latency_monitoring {

constexpr Byte functionGetLatencyMonitoring = 0;
constexpr Byte functionSetLatencyMonitoring = 1;
constexpr Byte eventLatency = 0;

constexpr std::size_t thresholdCount = 6;
constexpr std::size_t setLength = 8;
constexpr std::size_t eventLength = 16;

// Bytes 0-2.
std::optional<std::array<Byte, 3>> decodeState(const Bytes& payload);

// The eight bytes of a set, or why it cannot be sent: more than six thresholds do not fit the
// block (WrongSize); a threshold travels in one byte, so one above 255 has none
// (Vxl20InvalidArgument). A set that enables monitoring without exactly six thresholds, or
// whose thresholds do not increase, is refused with Success: the caller's last error stays.
struct SetRequest {
    Bytes params;
    ErrorCode refusal = ErrorCode::Success;
};
SetRequest setParams(Byte enable, Byte second, const std::vector<std::uint32_t>& thresholds);

// Eight 16-bit values from sixteen bytes.
std::optional<std::array<std::uint16_t, 8>> decodeEvent(const Bytes& payload);

} // namespace devio::latency_monitoring

namespace devio::gaming_attachments {

constexpr Byte functionGetSupportedAttachments = 0;
constexpr Byte functionGetConnectedAttachments = 1;
constexpr Byte functionSetAttachments = 2;
constexpr Byte eventAttachmentChanged = 0;

constexpr std::size_t maxEntries = 255;

bool validId(unsigned id);

// A list: a count byte and as many ids, each 1 to 7. `error` says why none decoded:
// CommandResponseTooShort when the count passes the bytes, Vxl20InvalidArgument for an id out
// of range; Success otherwise.
struct List {
    std::vector<Byte> ids;
    ErrorCode error = ErrorCode::Success;
};
List decodeList(const Bytes& payload);

// The count byte and the ids; empty with the reason when the list cannot go out: an id out of
// range (Success: nothing set) or more entries than the count byte holds (WrongSize).
struct SetRequest {
    Bytes params;
    ErrorCode refusal = ErrorCode::Success;
};
SetRequest setParams(const std::vector<unsigned>& ids);

} // namespace devio::gaming_attachments
