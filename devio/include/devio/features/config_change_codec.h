#pragma once

#include <cstdint>
#include <optional>

#include "devio/core/byte.h"

// The bytes of feature 0x0020, which keeps one 16-bit configuration cookie in the device. The
// cookie travels high byte first; 0 means that no host holds the device's configuration.

namespace devio::config_change {

constexpr std::uint16_t featureId = 0x0020;
constexpr Byte functionGetCookie = 0;
constexpr Byte functionSetComplete = 1;

// The cookie of a GetCookie answer as the asynchronous read takes it: a payload shorter than
// two bytes is padded with zero bytes.
std::uint16_t decodeCookie(const Bytes& payload);

// The same for the synchronous read, which refuses an answer of fewer than two bytes.
std::optional<std::uint16_t> decodeCookieStrict(const Bytes& payload);

// The parameters of SetComplete(cookie).
Bytes cookieParams(std::uint16_t cookie);

// What another program's SetComplete answer tells: who wrote which cookie.
struct CookieSet {
    unsigned swid;
    std::uint16_t cookie;
};

// Only an answer to function 1 carries a written cookie; anything else, or a payload too
// short to hold one, tells nothing.
std::optional<CookieSet> decodeForeignAnswer(unsigned function, unsigned swid,
                                             const Bytes& payload);

} // namespace devio::config_change
