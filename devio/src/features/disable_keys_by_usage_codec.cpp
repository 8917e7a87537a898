/*
 * Checks usages and packs them into zero-terminated parameter lists, one byte per usage.
 */
#include "devio/features/disable_keys_by_usage_codec.h"

#include <algorithm>

#include "devio/core/byte_reader.h"

namespace devio::disable_keys_by_usage {

std::optional<std::int32_t> decodeMaxCount(const Bytes& payload) {
    ByteReader in(payload);
    const std::int32_t count = in.u8(0);
    if (!in.ok())
        return std::nullopt;
    return count;
}

std::optional<std::uint32_t> firstUnfitUsage(const Usages& usages) {
    // Zero would read as the terminator that listParams appends, and values above 0xFF do not fit
    // its one byte.
    for (std::uint32_t usage : usages)
        if (usage == 0 || usage > 0xFF)
            return usage;
    return std::nullopt;
}

Bytes listParams(const Usages& usages, std::size_t first, std::size_t count) {
    Bytes params;
    // The last batch may be short: ten usages with first 8 and count 4 give two usages and the
    // terminator.
    const std::size_t end = std::min(usages.size(), first + count);
    for (std::size_t i = first; i < end; ++i)
        params.push_back(static_cast<Byte>(usages[i] & 0xFF));
    params.push_back(0x00);
    return params;
}

} // namespace devio::disable_keys_by_usage
