#pragma once

#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x1E00: one on/off state of the device's hidden features.

namespace devio::hidden_features {

constexpr std::uint16_t featureId = 0x1E00;
constexpr Byte functionGetEnableHiddenFeatures = 0;
constexpr Byte functionSetEnableHiddenFeatures = 1;

// Only the state byte 1 means enabled; 0 and every other value mean disabled. Empty for an
// empty payload.
std::optional<bool> decodeEnabled(const Bytes& payload);
// Exactly one byte, 1 or 0.
Bytes encodeEnabled(bool enabled);

} // namespace devio::hidden_features
