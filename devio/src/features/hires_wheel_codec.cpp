/*
 * Decodes wheel capability, mode, ratchet state, analytics and movement, and encodes a mode
 * request. Flags are packed into single bytes and the remaining values follow at fixed offsets.
 * The decoders return nullopt for payloads that are too short, with the minimum differing from one
 * to the next.
 */
#include "devio/features/hires_wheel_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::hires_wheel {

std::optional<Capability> decodeCapability(const Bytes& payload) {
    if (payload.size() < 2)
        return std::nullopt;
    // A missing C2 or C3 reads as 0.
    Bytes padded = payload;
    // Padding a copy lets two- and three-byte answers pass the reader check below.
    if (padded.size() < 4)
        padded.resize(4, 0);
    ByteReader r(padded);
    Capability c{r.u8(0), {}, r.u8(2), r.u8(3)};
    for (unsigned i = 0; i < c.k.size(); ++i)
        c.k[i] = r.bit(1, i);
    if (!r.ok())
        return std::nullopt;
    return c;
}

std::optional<Mode> decodeMode(const Bytes& payload) {
    ByteReader r(payload);
    const Mode m{r.bit(0, 0), r.bit(0, 1), r.bit(0, 2), r.bit(0, 3), r.u8(1), r.u8(2)};
    if (!r.ok())
        return std::nullopt;
    return m;
}

// Packs f0 to f3 into bits 0 to 3, so f0, f1 and f3 give 1 + 2 + 8 = 0x0B. Each value keeps only
// its low byte: -1 is sent as 0xFF.
Bytes encodeMode(bool f0, bool f1, bool f2, bool f3, std::int32_t v1, std::int32_t v2) {
    const unsigned flags = (f0 ? 1u : 0u) | (f1 ? 2u : 0u) | (f2 ? 4u : 0u) | (f3 ? 8u : 0u);
    return {static_cast<Byte>(flags), static_cast<Byte>(static_cast<std::uint32_t>(v1) & 0xFF),
            static_cast<Byte>(static_cast<std::uint32_t>(v2) & 0xFF)};
}

std::optional<bool> decodeRatchetState(const Bytes& payload) {
    ByteReader r(payload);
    const bool state = r.bit(0, 0);
    if (!r.ok())
        return std::nullopt;
    return state;
}

// Accepts longer payloads and returns them whole, extra bytes included.
std::optional<Bytes> decodeAnalytics(const Bytes& payload) {
    if (payload.size() < analyticsLength)
        return std::nullopt;
    return payload;
}

std::optional<Bytes> decodeForeignAnalytics(const Bytes& payload) {
    // The length must match exactly here, unlike in decodeAnalytics.
    if (payload.size() != analyticsLength)
        return std::nullopt;
    return payload;
}

std::optional<Movement> decodeMovement(const Bytes& payload) {
    ByteReader r(payload);
    const Byte head = r.u8(0);
    // The head byte carries a flag in bit 4 and a number in its low nibble: 0x13 gives true and 3.
    // The top three bits are ignored.
    const Movement m{(head & 0x10) != 0, static_cast<unsigned int>(head & 0x0F), r.s16(1),
                     r.s16(3)};
    if (!r.ok())
        return std::nullopt;
    return m;
}

} // namespace devio::hires_wheel
