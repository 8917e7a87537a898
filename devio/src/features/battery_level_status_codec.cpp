/*
 * Decodes battery level payloads: three single bytes for the status, and five bytes for the
 * capability, with a word at byte 2. Shorter payloads give nullopt.
 */
#include "devio/features/battery_level_status_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::battery_level_status {

std::optional<LevelStatus> decodeLevelStatus(const Bytes& payload) {
    ByteReader in(payload);
    const LevelStatus v{in.u8(0), in.u8(1), in.u8(2)};
    if (!in.ok())
        return std::nullopt;
    return v;
}

std::optional<Capability> decodeCapability(const Bytes& payload) {
    ByteReader in(payload);
    const Capability v{in.u8(0), in.u8(1), in.u16(2), in.u8(4)};
    if (!in.ok())
        return std::nullopt;
    return v;
}

} // namespace devio::battery_level_status
