#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x4521: a key mask of five keys, bit n for key n (bits 5 to 7 are not
// the feature's: ignored when read, sent as 0).

namespace devio::disable_keys {

constexpr std::uint16_t featureId = 0x4521;
constexpr Byte functionGetCapabilities = 0;
constexpr Byte functionGetDisabledKeys = 1;
constexpr Byte functionSetDisabledKeys = 2;
// Each of the three answers must carry at least this much.
constexpr std::size_t answerLength = 2;

// Element n is key n.
using Keys = std::array<bool, 5>;

// The mask of an answer to function 0 or 1.
std::optional<Keys> decodeKeys(const Bytes& payload);
// Both getters ask with one zero byte.
Bytes getParams();
Bytes setParams(const Keys& keys);
// Another program's write (function 2): the mask now in force, byte 0. Empty for another
// function or an empty payload.
std::optional<Keys> decodeSettingChange(unsigned function, const Bytes& payload);

} // namespace devio::disable_keys
