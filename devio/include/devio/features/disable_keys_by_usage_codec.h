#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "devio/core/byte.h"

// The bytes of feature 0x4522: a maximum count, and lists of key usages, one byte each and
// ended by a 0x00 byte.

namespace devio::disable_keys_by_usage {

constexpr std::uint16_t featureId = 0x4522;
constexpr Byte functionGetMaxUsageCount = 0;
constexpr Byte functionSendUsagesInChunks = 1;
constexpr Byte functionSendUsagesUpToMax = 2;
constexpr Byte functionRunCommand3 = 3;
// The most usages function 1 carries at once.
constexpr std::size_t chunkLength = 15;

using Usages = std::vector<std::uint32_t>;

// Byte 0 of function 0's answer; empty for an empty payload.
std::optional<std::int32_t> decodeMaxCount(const Bytes& payload);
// The first usage a list cannot carry: a usage travels as one byte, and 0 is the byte that
// ends the list. Empty when every usage fits.
std::optional<std::uint32_t> firstUnfitUsage(const Usages& usages);
// `count` usages from `first` on, each as its byte, then 0x00. The usages must fit.
Bytes listParams(const Usages& usages, std::size_t first, std::size_t count);

} // namespace devio::disable_keys_by_usage
