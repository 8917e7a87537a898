/*
 * Encodes the settings of a 3D sensor and decodes its settings, single-byte replies and three-axis
 * notifications. Length checks come first where a minimum is defined, and the reader's ok() is
 * tested before a result is returned.
 */
#include "devio/features/sensor_3d_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::sensor_3d {

namespace {
void sensor_3d_put16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<Byte>(value >> 8));
    out.push_back(static_cast<Byte>(value & 0xFF));
}
} // namespace

// Builds 12 bytes: a, then b to h. decodeParameters reads the same fields without the leading a,
// so its offsets are one lower; c sits at 2 here and at 1 there.
Bytes setParametersParams(std::uint8_t a, const Parameters& rest) {
    Bytes out = {a, rest.b};
    sensor_3d_put16(out, rest.c);
    out.push_back(rest.d);
    out.push_back(rest.e);
    sensor_3d_put16(out, rest.f);
    sensor_3d_put16(out, rest.g);
    sensor_3d_put16(out, rest.h);
    return out;
}

std::optional<Parameters> decodeParameters(const Bytes& payload) {
    if (payload.size() < parametersLength)
        return std::nullopt;
    ByteReader r(payload);
    Parameters p;
    p.b = r.u8(0);
    p.c = r.u16(1);
    p.d = r.u8(3);
    p.e = r.u8(4);
    p.f = r.u16(5);
    p.g = r.u16(7);
    p.h = r.u16(9);
    if (!r.ok())
        return std::nullopt;
    return p;
}

std::optional<std::uint8_t> decodeByte(const Bytes& payload) {
    ByteReader r(payload);
    const std::uint8_t value = r.u8(0);
    if (!r.ok())
        return std::nullopt;
    return value;
}

Bytes readParams() {
    return {0x00};
}

// The three values are signed 16-bit words at offsets 0, 2 and 4.
std::optional<Triple> decodeTriple(const Bytes& payload) {
    if (payload.size() < notificationLength)
        return std::nullopt;
    ByteReader r(payload);
    Triple t{r.s16(0), r.s16(2), r.s16(4)};
    if (!r.ok())
        return std::nullopt;
    return t;
}

} // namespace devio::sensor_3d
