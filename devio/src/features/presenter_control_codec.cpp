/*
 * Converts presenter values and parameter sets to and from bytes. The written and the read sets
 * have different layouts, so encodeParameters and decodeParameters are not inverses.
 */
#include "devio/features/presenter_control_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::presenter_control {

std::optional<std::uint16_t> decodeValue(const Bytes& payload) {
    ByteReader in(payload);
    const std::uint16_t value = in.u16(0);
    if (!in.ok())
        return std::nullopt;
    return value;
}

Bytes encodeValue(std::uint16_t value, Byte extra) {
    return {static_cast<Byte>(value >> 8), static_cast<Byte>(value), extra};
}

// Eleven bytes in all: c and e take two each, high byte first, and the other fields one each.
Bytes encodeParameters(const Parameters& p) {
    return {p.a,
            p.b,
            static_cast<Byte>(p.c >> 8),
            static_cast<Byte>(p.c),
            p.d,
            static_cast<Byte>(p.e >> 8),
            static_cast<Byte>(p.e),
            p.f,
            p.g,
            p.h,
            p.i};
}

std::optional<ReadParameters> decodeParameters(const Bytes& payload) {
    ByteReader in(payload);
    // These reads cover bytes 0 to 8; the last field stays nullopt unless a further byte arrived.
    ReadParameters r{in.u8(0), in.u16(1), in.u8(3), in.u16(4),
                     in.u8(6), in.u8(7),  in.u8(8), std::nullopt};
    // This test must come before the optional read, so that a missing byte 9 does not fail the
    // whole answer.
    if (!in.ok() || !in.has(0, readParametersLength))
        return std::nullopt;
    // Byte 9 is optional: read only when the device sent it.
    if (in.has(readParametersLength, 1))
        r.i = in.u8(readParametersLength);
    return r;
}

} // namespace devio::presenter_control
