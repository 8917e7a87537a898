#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "devio/core/byte.h"
#include "devio/features/ifeature_6100_touch_pad_raw_xy.h"

// The bytes of feature 0x6100, the touch pad's raw data: its description, its raw-report
// state and the reports of two touch points.

namespace devio::touch_pad_raw_xy {

constexpr std::uint16_t featureId = 0x6100;
constexpr Byte functionGetTouchPadInfo = 0;
constexpr Byte functionGetRawReportState = 1;
constexpr Byte functionSetRawReportState = 2;
constexpr std::size_t infoLength = 16;
constexpr std::size_t eventLength = 16;

// The answer to function 0; empty for one under 16 bytes.
std::optional<IIFeature6100TouchPadRawXY::TouchPadInfo> decodeInfo(const Bytes& payload);
// Byte 0 of the answer to function 1; empty for an empty answer.
std::optional<std::uint8_t> decodeState(const Bytes& payload);
// Function 2 sends the state's low 8 bits.
Bytes stateParams(int state);
// A report, whatever its number; empty for one under 16 bytes.
std::optional<IIFeature6100TouchPadRawXY::DualXYData> decodeDualXY(const Bytes& payload);
// The low 14 bits of `word` as a signed value; the top two are dropped.
std::int32_t signed14(std::uint16_t word);

} // namespace devio::touch_pad_raw_xy
