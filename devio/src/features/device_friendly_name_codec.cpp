/*
 * Puts a device's name together from chunks and cuts a new name into zero-padded chunks for
 * writing, without splitting a UTF-8 character at the length limit.
 */
#include "devio/features/device_friendly_name_codec.h"

#include <algorithm>

namespace devio::device_friendly_name {

bool assembleName(std::uint16_t length, const ChunkReader& read, std::string& name) {
    name.clear();
    // Wider than the 16-bit length, so adding the last chunk near 65535 cannot wrap the offset and
    // restart the loop.
    std::uint32_t offset = 0;
    while (offset < length) {
        std::vector<Byte> chunk;
        if (!read(static_cast<std::uint16_t>(offset), chunk))
            return false;
        // An empty chunk would never move the offset on.
        if (chunk.empty() || chunk[0] == 0)
            break;
        name.append(chunk.begin(), chunk.end());
        offset += static_cast<std::uint32_t>(chunk.size());
    }
    // The last chunk may run over: two 15-byte chunks for length 20 give 30 bytes, cut here to 20.
    if (name.size() > length)
        name.resize(length);
    // Without a NUL, find() returns npos and min() keeps the full size.
    name.resize(std::min(name.size(), name.find('\0')));
    return true;
}

std::size_t writableLength(const std::string& name, std::uint16_t maxLength) {
    std::size_t count = std::min<std::size_t>(maxLength, name.size());
    if (count == 0)
        return 0;
    // Lead bytes with the lengths of their sequences, the longest pattern first.
    static constexpr struct {
        Byte mask;
        std::size_t length;
    } leads[] = {{0xFC, 6}, {0xF8, 5}, {0xF0, 4}, {0xE0, 3}, {0xC0, 2}};
    // Walks back from the cut to the last lead byte. For 61 C3 A9 with maxLength 2 it meets C3 at
    // 1, whose two bytes would end at 3, so 1 is returned.
    for (std::size_t pos = count; pos-- > 0;) {
        const Byte b = static_cast<Byte>(name[pos]);
        if (b < 0x80)
            return count;
        for (const auto& lead : leads) {
            if ((b & lead.mask) == lead.mask)
                return pos + lead.length > maxLength ? pos : count;
        }
        // A continuation byte: its lead stands further back.
    }
    return count;
}

std::vector<Byte> writeChunk(const std::string& name, std::size_t offset, std::size_t end) {
    std::vector<Byte> chunk(chunk_length, 0);
    end = std::min(end, name.size());
    // An offset at or past the end leaves the chunk all zeros.
    if (offset < end) {
        const std::size_t n = std::min(chunk_length, end - offset);
        std::copy_n(name.begin() + static_cast<std::ptrdiff_t>(offset), n, chunk.begin());
    }
    return chunk;
}

} // namespace devio::device_friendly_name
