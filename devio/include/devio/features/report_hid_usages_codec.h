#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "devio/core/byte.h"

// The bytes of feature 0x1BC0 (report HID usages): a usage page and its usages, sent in chunks
// of up to six and reported by the device in one event.

namespace devio::report_hid_usages {

constexpr std::uint16_t featureId = 0x1BC0;
constexpr Byte functionSendUsages = 1;
constexpr Byte functionSendFunction2 = 2;
constexpr Byte eventUsages = 0;

constexpr std::size_t chunkUsages = 6;
constexpr std::size_t minimumUsages = 2;

// The requests that carry `usages` under `page`, six usages at most each, 16-bit fields
// big-endian (their low 16 bits). Empty when a request would carry fewer than two usages: a
// package of fewer than two, or one whose last chunk would hold one.
std::vector<Bytes> usageChunks(Byte byte0, std::uint32_t page,
                               const std::vector<unsigned int>& usages);

// Event 0: the page (bytes 0-1), then one usage per complete pair, the zero ones skipped.
struct Usages {
    std::uint32_t page;
    std::vector<unsigned int> usages;
};
std::optional<Usages> decodeUsages(const Bytes& payload);

} // namespace devio::report_hid_usages
