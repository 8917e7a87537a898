/*
 * Encodes and decodes the messages for onboard profiles: device info, mode, words, resolution and
 * memory blocks. The event decoders at the end reuse the plain decoders, so they share their
 * length rules.
 */
#include "devio/features/onboard_profiles_codec.h"

#include "devio/core/byte_reader.h"
#include "devio/features/sent_payload.h"

namespace devio::onboard_profiles {

std::optional<Info> decodeInfo(const Bytes& payload) {
    ByteReader r(payload);
    Info v{};
    for (std::size_t i = 0; i < v.infoBytes.size(); ++i)
        v.infoBytes[i] = r.u8(i);
    v.infoWord = r.u16(7);
    const Byte flags = r.u8(9);
    if (!r.ok())
        return std::nullopt;
    // The flag byte holds two-bit fields, and a flag is true when its field equals 2, not 3. For
    // 0x2A both flags are true and bitsHigh is 2.
    v.flagLow = (flags & 0x03) == 0x02;
    v.flagMid = (flags & 0x0C) == 0x08;
    v.bitsHigh = (flags >> 4) & 0x03;
    return v;
}

std::optional<bool> decodeOnboardMode(const Bytes& payload) {
    ByteReader r(payload);
    const Byte mode = r.u8(0);
    if (!r.ok())
        return std::nullopt;
    return mode == modeOnboard;
}

std::optional<std::uint16_t> decodeWord(const Bytes& payload) {
    ByteReader r(payload);
    const std::uint16_t v = r.u16(0);
    if (!r.ok())
        return std::nullopt;
    return v;
}

std::optional<std::uint32_t> decodeResolution(const Bytes& payload) {
    ByteReader r(payload);
    const std::uint32_t v = r.u8(0);
    if (!r.ok())
        return std::nullopt;
    return v;
}

Bytes wordParams(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) {
        // Going through unsigned makes the shift well defined for negative input; -1 becomes 0xFF
        // 0xFF.
        const auto u = static_cast<unsigned>(v);
        out.push_back(static_cast<Byte>(u >> 8 & 0xFF));
        out.push_back(static_cast<Byte>(u & 0xFF));
    }
    return out;
}

// Without a count the request has four bytes, and decodeBlock, given no count either, expects
// blockLength bytes.
Bytes readParams(int sector, int sectorAddr, std::optional<std::uint8_t> count) {
    Bytes out = wordParams({sector, sectorAddr});
    if (count)
        out.push_back(*count);
    return out;
}

// Short data is padded with zeros to a full block; empty or oversized data is refused.
std::optional<Bytes> writeBlock(const Bytes& data) {
    if (data.empty() || data.size() > blockLength)
        return std::nullopt;
    Bytes block = data;
    block.resize(blockLength, 0);
    return block;
}

Bytes sentPayload(Byte reportId, Bytes payload) {
    return sent_payload(reportId, std::move(payload));
}

// Longer input is returned uncut, and a count of 0 accepts even an empty payload.
std::optional<Bytes> decodeBlock(const Bytes& sent, std::optional<std::uint8_t> count) {
    const std::size_t wanted = count ? *count : blockLength;
    if (sent.size() < wanted)
        return std::nullopt;
    return sent;
}

std::optional<std::uint16_t> decodeProfileActivated(const Bytes& payload) {
    return decodeWord(payload);
}

std::optional<std::uint32_t> decodeResolutionChanged(const Bytes& payload) {
    return decodeResolution(payload);
}

} // namespace devio::onboard_profiles
