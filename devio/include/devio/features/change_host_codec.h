#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "devio/core/byte.h"

// The bytes of feature 0x1814 (change host): the host count, the current host and a flags
// byte, one cookie byte per host. Decoders are empty when the payload is shorter than their
// layout; bytes beyond it are ignored.

namespace devio::change_host {

constexpr std::uint16_t featureId = 0x1814;
constexpr Byte functionGetHostInfo = 0;
constexpr Byte functionSetCurrentHost = 1;
constexpr Byte functionGetCookies = 2;
constexpr Byte functionSetCookie = 3;

// Function 0's answer: two bytes at least; the flags read 0 when the third is missing.
struct HostInfo {
    std::uint8_t nbHost;
    std::uint8_t currHost;
    std::uint8_t flags;
};
std::optional<HostInfo> decodeHostInfo(const Bytes& payload);

// A host travels in one byte: an index outside 0 to 255 has no byte.
std::optional<Byte> hostByte(std::int32_t host);

// Function 2's answer: every payload byte is one host's cookie.
std::vector<std::uint16_t> decodeCookies(const Bytes& payload);

// Function 3: the host's byte and the cookie's low byte; the answer echoes both.
Bytes setCookieParams(Byte host, std::int32_t cookie);
struct CookieEcho {
    std::uint8_t host;
    std::uint8_t cookie;
};
std::optional<CookieEcho> decodeCookieEcho(const Bytes& payload);

} // namespace devio::change_host
