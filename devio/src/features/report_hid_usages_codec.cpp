/*
 * Splits a list of usages into request-sized parameter blocks and decodes a usage report into a
 * page and its usages. Every block repeats byte0 and the page, so each can be sent alone.
 */
#include "devio/features/report_hid_usages_codec.h"

#include <algorithm>

#include "devio/core/byte_reader.h"

namespace devio::report_hid_usages {

std::vector<Bytes> usageChunks(Byte byte0, std::uint32_t page,
                               const std::vector<unsigned int>& usages) {
    std::vector<Bytes> chunks;
    for (std::size_t start = 0; start < usages.size(); start += chunkUsages) {
        const std::size_t k = std::min(chunkUsages, usages.size() - start);
        // One chunk that is too small, usually the last, discards the whole result, so a list is
        // never sent in part.
        if (k < minimumUsages)
            return {};
        Bytes params = {byte0, static_cast<Byte>(page >> 8 & 0xFF), static_cast<Byte>(page & 0xFF)};
        for (std::size_t i = 0; i < k; ++i) {
            params.push_back(static_cast<Byte>(usages[start + i] >> 8 & 0xFF));
            params.push_back(static_cast<Byte>(usages[start + i] & 0xFF));
        }
        chunks.push_back(std::move(params));
    }
    return chunks;
}

std::optional<Usages> decodeUsages(const Bytes& payload) {
    ByteReader r(payload);
    Usages u{r.u16(0), {}};
    if (!r.ok())
        return std::nullopt;
    // Zero entries are skipped and an odd last byte is ignored: seven bytes yield at most two
    // usages.
    for (std::size_t at = 2; r.has(at, 2); at += 2) {
        const unsigned int usage = r.u16(at);
        if (usage != 0)
            u.usages.push_back(usage);
    }
    return u;
}

} // namespace devio::report_hid_usages
