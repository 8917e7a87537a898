#include "devio/features/presenter_control_codec.h"

namespace devio::presenter_control {

namespace {

std::uint16_t presenter_be16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

} // namespace

std::optional<std::uint16_t> decodeValue(const Bytes& payload) {
    if (payload.size() < 2)
        return std::nullopt;
    return presenter_be16(payload, 0);
}

Bytes encodeValue(std::uint16_t value, Byte extra) {
    return {static_cast<Byte>(value >> 8), static_cast<Byte>(value), extra};
}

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
    if (payload.size() < readParametersLength)
        return std::nullopt;
    ReadParameters r{payload[0], presenter_be16(payload, 1),
                     payload[3], presenter_be16(payload, 4),
                     payload[6], payload[7],
                     payload[8], std::nullopt};
    if (payload.size() > readParametersLength)
        r.i = payload[9];
    return r;
}

} // namespace devio::presenter_control
