/*
 * Converts a 16-bit scaling value to and from two bytes, with a strict decoder and a tolerant one.
 */
#include "devio/features/pointer_motion_scaling_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::pointer_motion_scaling {

std::optional<std::uint16_t> decodeScaling(const Bytes& payload) {
    ByteReader r(payload);
    const std::uint16_t value = r.u16(0);
    if (!r.ok())
        return std::nullopt;
    return value;
}

// Never fails: a missing byte counts as 0, so a lone 0x12 gives 0x1200 and an empty payload 0.
std::uint16_t decodeLoggedScaling(const Bytes& payload) {
    ByteReader r(payload);
    const unsigned high = r.has(0, 1) ? r.u8(0) : 0u;
    const unsigned low = r.has(1, 1) ? r.u8(1) : 0u;
    return static_cast<std::uint16_t>(high << 8 | low);
}

Bytes encodeScaling(std::uint16_t value) {
    return {static_cast<Byte>(value >> 8), static_cast<Byte>(value & 0xFF)};
}

} // namespace devio::pointer_motion_scaling
