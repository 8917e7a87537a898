#include "devio/features/ratchet_wheel_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::ratchet_wheel {

std::uint16_t decodeMode(const Bytes& payload) {
    ByteReader r(payload);
    return r.u8(0);
}

Bytes encodeMode(std::uint16_t divert) {
    return {static_cast<Byte>(divert & 0xFF)};
}

Movement decodeMovement(const Bytes& payload) {
    // A missing byte reads as 0; the reader gives 0 past the end.
    ByteReader r(payload);
    const int first = r.s8(0);
    const int second = r.s8(1);
    return {first, second};
}

} // namespace devio::ratchet_wheel
