/*
 * Reads a status byte and a 32-bit packet number from payloads; a short payload gives status 0 but
 * no packet number.
 */
#include "devio/features/dfu_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::dfu {

std::int32_t statusOf(const Bytes& payload) {
    // Past the end reads as 0.
    ByteReader in(payload);
    return in.u8(statusOffset);
}

std::optional<std::uint32_t> decodeNotifiedPacket(const Bytes& payload) {
    ByteReader in(payload);
    const std::uint32_t packet = in.u32(0);
    if (!in.ok())
        return std::nullopt;
    return packet;
}

} // namespace devio::dfu
