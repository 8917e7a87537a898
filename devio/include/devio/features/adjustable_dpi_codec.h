#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "devio/core/byte.h"
#include "devio/runtime/error_code.h"

// The bytes of feature 0x2201, adjustable dpi: the sensor count, a sensor's dpi list (values
// and a step), its current and default dpi, and the set request, whose layout depends on the
// feature's version.

namespace devio::adjustable_dpi {

constexpr std::uint16_t featureId = 0x2201;
constexpr Byte functionGetSensorCount = 0;
constexpr Byte functionGetSensorDPIList = 1;
constexpr Byte functionGetSensorDPI = 2;
constexpr Byte functionSetSensorDPI = 3;
constexpr std::size_t dpiListMinimum = 5;
constexpr std::size_t currentDpiLength = 3;
constexpr std::size_t defaultDpiLength = 5;
// No version is stored yet.
constexpr int unknownVersion = 255;
// From this version on the set request carries the dpi level.
constexpr int firstVersionWithLevel = 2;
// The high byte of a list word that is a step.
constexpr Byte stepMarker = 0xE0;

// Byte 0; empty for an empty payload.
std::optional<std::int32_t> decodeSensorCount(const Bytes& payload);

// A dpi list read from the words at offsets 1, 3, 5, ... up to a 0x0000 word: each entry in
// the order read, and how the walk ended (Success, CommandResponseTooShort for a payload under
// 5 bytes, CommandResponseInvalid for an index echo that differs or a lone last byte; the
// entries read before a lone byte are kept).
struct DpiEntry {
    bool step;
    std::uint16_t value; // the dpi, or the step (the word's low byte)
};
struct DpiList {
    ErrorCode result = ErrorCode::Success;
    std::vector<DpiEntry> entries;
};
DpiList decodeDpiList(const Bytes& payload, Byte index);

// Bytes 1-2; empty for a payload under 3 bytes.
std::optional<std::uint16_t> decodeCurrentDpi(const Bytes& payload);
// Bytes 3-4, a missing byte read as 0.
std::uint16_t decodeDefaultDpi(const Bytes& payload);

// Whether the set request of this version carries the dpi level: from version 2 on, and when
// no version is known.
constexpr bool setCarriesLevel(int version) {
    return version == unknownVersion || version >= firstVersionWithLevel;
}
// [index, dpi high, dpi low] and, when `withLevel`, the low byte of the level.
Bytes setDpiParams(Byte index, std::uint16_t dpi, std::int32_t level, bool withLevel);

// `dpi` brought into [first, last] of the list's values (not snapped to the step); empty for
// an empty list, which gives no bounds.
std::optional<std::uint16_t> clampDpi(std::uint16_t dpi, const std::vector<std::uint16_t>& values);

} // namespace devio::adjustable_dpi
