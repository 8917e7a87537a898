/*
 * Reads and writes one 16-bit setting, which the update event carries in the same form as the
 * reply, so both share decodeSetting.
 */
#include "devio/features/spring_damping_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::spring_damping {

std::optional<std::uint16_t> decodeSetting(const Bytes& payload) {
    ByteReader r(payload);
    const std::uint16_t v = r.u16(0);
    if (!r.ok())
        return std::nullopt;
    return v;
}

// Only the low 16 bits are sent, high byte first: 300 becomes 0x01 0x2C.
Bytes settingParams(int value) {
    return {static_cast<Byte>((value >> 8) & 0xFF), static_cast<Byte>(value & 0xFF)};
}

std::optional<std::uint16_t> decodeEvent(int function, const Bytes& payload) {
    if (function != eventUpdated)
        return std::nullopt;
    return decodeSetting(payload);
}

} // namespace devio::spring_damping
