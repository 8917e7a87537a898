#pragma once

#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of the three Fn-inversion features, 0x40A0, 0x40A2 and 0x40A3: siblings with
// layouts of their own. Each decoder is empty when the payload is shorter than its layout;
// bytes beyond it are ignored.

namespace devio::fn_inversion_40a0 {

constexpr std::uint16_t featureId = 0x40A0;
constexpr Byte functionGetGlobalFnInversion = 0;
constexpr Byte functionSetGlobalFnInversion = 1;
// Both answers must carry at least this much.
constexpr std::size_t answerLength = 1;

// On only when the low nibble of byte 0 is 1; the high nibble is not the setting's.
std::optional<bool> decodeEnabled(const Bytes& payload);

} // namespace devio::fn_inversion_40a0

namespace devio::fn_inversion_40a2 {

constexpr std::uint16_t featureId = 0x40A2;
constexpr Byte functionGetGlobalFnInversion = 0;
constexpr Byte functionSetGlobalFnInversion = 1;
// The write's answer must carry at least this much.
constexpr std::size_t setAnswerLength = 2;

// Function 0's answer: the setting and its default, each a byte that is true when not zero.
struct State {
    bool enabled;
    bool defaultEnabled;
};
std::optional<State> decodeState(const Bytes& payload);
// Function 0 asks with one zero byte.
Bytes getParams();
// Another program's write (function 1): the setting now in force, byte 0. Empty for another
// function or an empty payload.
std::optional<bool> decodeSettingChange(unsigned function, const Bytes& payload);

} // namespace devio::fn_inversion_40a2

namespace devio::fn_inversion_40a3 {

constexpr std::uint16_t featureId = 0x40A3;
constexpr Byte functionGetGlobalFnInversion = 0;
constexpr Byte functionSetGlobalFnInversion = 1;
// The read's answer, the write's answer and every notification carry at least this much.
constexpr std::size_t stateLength = 4;

// The state record: a lead byte, two flags (true when not zero) and a trail byte.
struct State {
    std::uint8_t lead;
    bool first;
    bool second;
    int trail;
};
std::optional<State> decodeState(const Bytes& payload);
Bytes setParams(std::uint8_t a, std::uint8_t b);

} // namespace devio::fn_inversion_40a3
