/*
 * Converts host records, name chunks and system versions between structures and bytes. Requests
 * start with the host byte, which hostByte can produce from a wider number after a range check.
 * Decoders return nullopt when the payload does not reach their last field.
 */
#include "devio/features/hosts_info_codec.h"

#include <algorithm>

#include "devio/core/byte_reader.h"

namespace devio::hosts_info {

// Refuses numbers outside 0 to 255; a plain cast would turn 256 into host 0.
std::optional<Byte> hostByte(std::int32_t host) {
    if (host < 0 || host > 0xFF)
        return std::nullopt;
    return static_cast<Byte>(host);
}

std::optional<FeatureInfos> decodeFeatureInfos(const Bytes& payload) {
    ByteReader r(payload);
    FeatureInfos v{r.s16(0), r.u16(0), r.u8(2), r.u8(3)};
    if (!r.ok())
        return std::nullopt;
    return v;
}

std::optional<HostInfos> decodeHostInfos(const Bytes& payload) {
    ByteReader r(payload);
    HostInfos v{r.u8(0), r.u8(1), r.u8(2), r.u8(3), r.u8(4), r.u8(5)};
    if (!r.ok())
        return std::nullopt;
    return v;
}

std::optional<Bytes> decodeBlock(const Bytes& payload) {
    if (payload.size() < blockBytes)
        return std::nullopt;
    return payload;
}

std::optional<Bytes> decodeNameChunk(const Bytes& payload) {
    ByteReader r(payload);
    // The name bytes start after two leading bytes, the same place where setNameChunkParams puts
    // them.
    Bytes chunk = r.rest(2);
    if (!r.ok())
        return std::nullopt;
    return chunk;
}

// Always builds 16 bytes: host, low byte of the offset, then the chunk with zeros behind it. Only
// 14 bytes remain for the name, so chunkBytes must not exceed that. A longer chunk is cut without
// notice.
Bytes setNameChunkParams(Byte host, std::int32_t offset, const Bytes& chunk) {
    Bytes params(16, 0);
    params[0] = host;
    params[1] = static_cast<Byte>(offset & 0xFF);
    std::copy_n(chunk.begin(), std::min(chunk.size(), chunkBytes), params.begin() + 2);
    return params;
}

std::optional<OSVersion> decodeOSVersion(const Bytes& payload) {
    ByteReader r(payload);
    OSVersion v{r.u8(0), r.u8(1), r.u8(2), r.u16(3), r.u16(5)};
    if (!r.ok())
        return std::nullopt;
    return v;
}

// Uses the offsets decodeOSVersion reads. Minor and patch take two bytes, high byte first, so
// minor 258 becomes 1, 2; major keeps only its low byte.
Bytes setOSVersionParams(Byte host, std::int32_t type, std::uint32_t major, std::uint32_t minor,
                         std::uint32_t patch) {
    return {host,
            static_cast<Byte>(type & 0xFF),
            static_cast<Byte>(major & 0xFF),
            static_cast<Byte>(minor >> 8 & 0xFF),
            static_cast<Byte>(minor & 0xFF),
            static_cast<Byte>(patch >> 8 & 0xFF),
            static_cast<Byte>(patch & 0xFF)};
}

} // namespace devio::hosts_info
