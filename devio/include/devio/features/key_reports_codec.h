#pragma once

#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of the three key-report features of gaming keyboards and mice: 0x8010 (extra keys
// with a key mode), 0x8020 (M keys and their lights) and 0x8030 (the macro-record key). Each
// decoder is empty when the payload is shorter than its layout; bytes beyond it are ignored.

namespace devio::key_reports {

// 0x8010
constexpr Byte functionTesselGetCount = 0;
constexpr Byte functionTesselGetKeyInfo = 1;
constexpr Byte functionTesselSetKeyMode = 2;
// 0x8020
constexpr Byte functionMkeysGetCount = 0;
constexpr Byte functionMkeysSetMkeys = 1;
// 0x8030
constexpr Byte functionMRSetState = 0;

constexpr Byte eventButtonReport = 0;
// An 0x8010 button report carries at least this many bytes.
constexpr std::size_t tesselReportMinimum = 4;

// Byte 0.
std::optional<std::uint32_t> decodeCount(const Bytes& payload);
// Bytes 0-1.
std::optional<std::uint16_t> decodeKeyInfo(const Bytes& payload);

// The light mask of an M-key selection: 0 none, 1..3 one bit each; empty for any other.
std::optional<Byte> mkeysMask(int selection);

// 0x8010's report: the whole payload, when it holds at least four bytes.
std::optional<Bytes> decodeTesselReport(const Bytes& payload);
// 0x8020's report: byte 0.
std::optional<Byte> decodeMkeysReport(const Bytes& payload);
// 0x8030's report: bit 0 of byte 0.
std::optional<bool> decodeMRReport(const Bytes& payload);

} // namespace devio::key_reports
