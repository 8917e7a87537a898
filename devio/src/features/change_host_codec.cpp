/*
 * Decodes host and cookie payloads and builds their parameters; a host outside 0 to 255 is
 * refused, while a cookie is cut to its low byte.
 */
#include "devio/features/change_host_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::change_host {

std::optional<HostInfo> decodeHostInfo(const Bytes& payload) {
    ByteReader r(payload);
    HostInfo info{r.u8(0), r.u8(1), 0};
    if (!r.ok())
        return std::nullopt;
    // The third byte is optional: a two-byte payload decodes with flags 0.
    if (r.has(2, 1))
        info.flags = r.u8(2);
    return info;
}

std::optional<Byte> hostByte(std::int32_t host) {
    if (host < 0 || host > 0xFF)
        return std::nullopt;
    return static_cast<Byte>(host);
}

std::vector<std::uint16_t> decodeCookies(const Bytes& payload) {
    // One cookie per byte, widened to 16 bits; an empty payload gives an empty list.
    return std::vector<std::uint16_t>(payload.begin(), payload.end());
}

Bytes setCookieParams(Byte host, std::int32_t cookie) {
    return {host, static_cast<Byte>(cookie & 0xFF)};
}

std::optional<CookieEcho> decodeCookieEcho(const Bytes& payload) {
    ByteReader r(payload);
    CookieEcho echo{r.u8(0), r.u8(1)};
    if (!r.ok())
        return std::nullopt;
    return echo;
}

} // namespace devio::change_host
