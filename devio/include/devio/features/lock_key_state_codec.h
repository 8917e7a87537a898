#pragma once

#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x4220: the lock states, one byte handed on whole, in the answer to
// function 0 and in every notification.

namespace devio::lock_key_state {

constexpr std::uint16_t featureId = 0x4220;
constexpr Byte functionGetLockState = 0;

// Byte 0, widened with zeros; empty for an empty payload.
std::optional<std::uint16_t> decodeLockStates(const Bytes& payload);

} // namespace devio::lock_key_state
