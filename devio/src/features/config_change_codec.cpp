/*
 * Turns a 16-bit cookie into two parameter bytes, high byte first, and reads it back either
 * leniently or strictly.
 */
#include "devio/features/config_change_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::config_change {

std::uint16_t decodeCookie(const Bytes& payload) {
    // Padding a copy with zeros lets a short payload decode instead of failing: a lone 0x12 is
    // read as 12 00.
    Bytes two(payload);
    two.resize(2, 0);
    ByteReader in(two);
    return in.u16(0);
}

std::optional<std::uint16_t> decodeCookieStrict(const Bytes& payload) {
    ByteReader in(payload);
    const std::uint16_t cookie = in.u16(0);
    if (!in.ok())
        return std::nullopt;
    return cookie;
}

Bytes cookieParams(std::uint16_t cookie) {
    return {static_cast<Byte>(cookie >> 8), static_cast<Byte>(cookie & 0xFF)};
}

std::optional<CookieSet> decodeForeignAnswer(unsigned function, unsigned swid,
                                             const Bytes& payload) {
    // The function is checked first, since other answers carry no cookie to look for.
    if (function != functionSetComplete)
        return std::nullopt;
    const auto cookie = decodeCookieStrict(payload);
    if (!cookie)
        return std::nullopt;
    return CookieSet{swid, *cookie};
}

} // namespace devio::config_change
