/*
 * Decodes a 16-bit orientation from the first two payload bytes, with nullopt if either is
 * missing, and encodes one high byte first.
 */
#include "devio/features/pointer_axes_orientation_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::pointer_axes_orientation {

std::optional<std::uint16_t> decodeOrientation(const Bytes& payload) {
    ByteReader r(payload);
    const std::uint16_t value = r.u16(0);
    if (!r.ok())
        return std::nullopt;
    return value;
}

Bytes encodeOrientation(std::uint16_t orientation) {
    return {static_cast<Byte>(orientation >> 8), static_cast<Byte>(orientation & 0xFF)};
}

} // namespace devio::pointer_axes_orientation
