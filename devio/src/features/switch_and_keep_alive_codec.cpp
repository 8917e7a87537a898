/*
 * Translates the timeout range and the final timeout from replies, and the requested timeout into
 * a request, as 16-bit words.
 */
#include "devio/features/switch_and_keep_alive_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::switch_and_keep_alive {

std::optional<TimeoutRange> decodeTimeoutRange(const Bytes& payload) {
    ByteReader in(payload);
    const TimeoutRange v{in.u16(0), in.u16(2)};
    if (!in.ok())
        return std::nullopt;
    return v;
}

std::optional<std::uint16_t> decodeFinalTimeout(const Bytes& payload) {
    ByteReader in(payload);
    const std::uint16_t v = in.u16(0);
    if (!in.ok())
        return std::nullopt;
    return v;
}

// The value is sent as given, high byte first, without comparing it with the decoded TimeoutRange.
Bytes keepAliveParams(std::uint16_t requestedTimeout) {
    return {static_cast<Byte>(requestedTimeout >> 8), static_cast<Byte>(requestedTimeout & 0xFF)};
}

} // namespace devio::switch_and_keep_alive
