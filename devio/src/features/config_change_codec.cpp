#include "devio/features/config_change_codec.h"

#include <algorithm>

namespace devio::config_change {

namespace {

std::uint16_t cookieAt(const Bytes& payload) {
    return static_cast<std::uint16_t>((payload[0] << 8) | payload[1]);
}

} // namespace

std::uint16_t decodeCookie(const Bytes& payload) {
    Bytes two(payload.begin(), payload.begin() + std::min<std::size_t>(payload.size(), 2));
    two.resize(2, 0);
    return cookieAt(two);
}

std::optional<std::uint16_t> decodeCookieStrict(const Bytes& payload) {
    if (payload.size() < 2)
        return std::nullopt;
    return cookieAt(payload);
}

Bytes cookieParams(std::uint16_t cookie) {
    return {static_cast<Byte>(cookie >> 8), static_cast<Byte>(cookie & 0xFF)};
}

std::optional<CookieSet> decodeForeignAnswer(unsigned function, unsigned swid,
                                             const Bytes& payload) {
    if (function != functionSetComplete || payload.size() < 2)
        return std::nullopt;
    return CookieSet{swid, cookieAt(payload)};
}

} // namespace devio::config_change
