#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "devio/core/byte.h"
#include "devio/features/ifeature_4600_rundel.h"

// The bytes of feature 0x4600, the dial. Its answers are taken short: the decoders of the
// information and the mode read a missing byte as 0. Only the activity report is refused
// when short.

namespace devio::rundel {

constexpr std::uint16_t featureId = 0x4600;
constexpr Byte functionGetInfo = 0;
constexpr Byte functionGetMode = 1;
constexpr Byte functionSetMode = 2;
constexpr int eventRundel = 0;
constexpr std::size_t infoLength = 6;
constexpr std::size_t modeLength = 5;
constexpr std::size_t eventLength = 16;

using RundelInfo = IIFeature4600Rundel::RundelInfo;
using RundelMode = IIFeature4600Rundel::RundelMode;
using RundelEventData = IIFeature4600Rundel::RundelEventData;

RundelInfo decodeInfo(const Bytes& payload);
RundelMode decodeMode(const Bytes& payload);
Bytes modeParams(const RundelMode& mode);
// Empty for another event number or a payload shorter than eventLength.
std::optional<RundelEventData> decodeEvent(int function, const Bytes& payload);

} // namespace devio::rundel
