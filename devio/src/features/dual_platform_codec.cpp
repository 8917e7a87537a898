/*
 * Reads the platform from the first payload byte, giving nothing for an empty payload, and writes
 * back its low eight bits.
 */
#include "devio/features/dual_platform_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::dual_platform {

std::optional<std::uint16_t> decodePlatform(const Bytes& payload) {
    ByteReader in(payload);
    const std::uint16_t platform = in.u8(0);
    if (!in.ok())
        return std::nullopt;
    return platform;
}

Bytes setParams(std::uint16_t platform) {
    return {static_cast<Byte>(platform & 0xFF)};
}

} // namespace devio::dual_platform
