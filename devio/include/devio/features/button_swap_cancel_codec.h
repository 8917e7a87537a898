#pragma once

#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x2005: the button swap mode, one byte.

namespace devio::button_swap_cancel {

constexpr std::uint16_t featureId = 0x2005;
constexpr Byte functionGetSwapMode = 0;
constexpr Byte functionSetSwapMode = 1;

// Any nonzero byte 0 is true; empty for an empty payload. The same for another program's
// set, whose answer carries the state it set.
std::optional<bool> decodeState(const Bytes& payload);
// Exactly one byte, 1 or 0.
Bytes encodeState(bool state);

} // namespace devio::button_swap_cancel
