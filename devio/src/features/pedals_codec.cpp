/*
 * Converts brake force settings and events and splits a pedal status payload into byte pairs. The
 * brake force answer decoders rely on payload_of_length for their bytes, while the event and
 * status decoders check the length themselves and return nullopt.
 */
#include "devio/features/pedals_codec.h"

#include "devio/core/byte_reader.h"
#include "devio/core/feature.h"

namespace devio::brake_force {

std::uint8_t decodeInfo(const Bytes& payload) {
    return payload_of_length(payload, 1)[0];
}

std::uint16_t decodeMaxLoadPoint(const Bytes& payload) {
    const Bytes p = payload_of_length(payload, 2);
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

Bytes maxLoadPointParams(std::uint16_t value) {
    return {static_cast<Byte>(value >> 8), static_cast<Byte>(value & 0xFF)};
}

std::optional<std::uint16_t> decodeEvent(int function, const Bytes& payload) {
    if (function != eventMaxLoadPoint)
        return std::nullopt;
    ByteReader r(payload);
    const std::uint16_t v = r.u16(0);
    if (!r.ok())
        return std::nullopt;
    return v;
}

} // namespace devio::brake_force

namespace devio::pedal_status {

std::optional<std::vector<std::pair<std::uint8_t, std::uint8_t>>>
decodeStatus(const Bytes& payload) {
    ByteReader r(payload);
    const std::size_t n = r.u8(0);
    // The count must be read successfully before it sizes the next check: 3 pairs need 6 more
    // bytes, 7 in all.
    if (!r.ok() || !r.has(1, 2 * n))
        return std::nullopt;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> pairs;
    pairs.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        pairs.emplace_back(r.u8(1 + 2 * i), r.u8(2 + 2 * i));
    return pairs;
}

} // namespace devio::pedal_status
