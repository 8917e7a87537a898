#include "devio/core/secret_mask.h"

#include <algorithm>
#include <cstdio>

namespace devio::vexil10 {

namespace {

// The Vexil 1.0 long-register write and the two registers that carry secrets, as a receiver
// takes them on the wire.
constexpr Byte set_long_register = 0x82;
constexpr Byte register_session = 0xF7;
constexpr Byte register_password0 = 0xF8;

} // namespace

SecretRange secret_range(const Byte* data, std::size_t size) {
    if (size < 4)
        return {};
    // A session or password write, and whatever a receiver sends back for one.
    if (data[2] == set_long_register &&
        (data[3] == register_session || data[3] == register_password0))
        return {4, size};
    // A passkey display: the digits from byte 4 on (a count beyond the six the layout holds is
    // masked as far as it claims).
    if (data[2] == 0x4D && data[1] == 0xFF) {
        const std::size_t claimed = 4 + static_cast<std::size_t>(data[3]);
        return {4, std::min(size, std::max<std::size_t>(claimed, 10))};
    }
    return {};
}

std::string loggable_hex(const Byte* data, std::size_t size, std::size_t limit, bool upper_case,
                         const char* separator, bool trailing) {
    const SecretRange secret = secret_range(data, size);
    const std::size_t n = std::min(size, limit);
    std::string text;
    text.reserve(n * 3);
    char pair[4];
    for (std::size_t i = 0; i < n; ++i) {
        if (i != 0)
            text += separator;
        if (i >= secret.first && i < secret.last) {
            text += "**";
        } else {
            std::snprintf(pair, sizeof pair, upper_case ? "%02X" : "%02x", data[i]);
            text += pair;
        }
    }
    if (trailing && n != 0)
        text += separator;
    return text;
}

} // namespace devio::vexil10
