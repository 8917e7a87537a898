/*
 * Decodes and encodes small settings payloads for brightness, report rate, mode status and
 * combined pedals. Each decoder reads fixed offsets and then asks the reader once whether all
 * reads fitted, returning nullopt if not. Values are passed on as read, without range checks;
 * validRate is a separate test that decodeByte does not apply.
 */
#include "devio/features/gaming_settings_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::brightness_control {

std::optional<Info> decodeInfo(const Bytes& payload) {
    ByteReader r(payload);
    // Bytes 4 and 5 are read and dropped as well, so the check below demands a six-byte payload.
    Info v{r.u16(0), r.u8(2), r.u8(3)};
    (void)r.bytes(4, 2);
    if (!r.ok())
        return std::nullopt;
    return v;
}

std::optional<std::uint16_t> decodeLevel(const Bytes& payload) {
    ByteReader r(payload);
    const std::uint16_t level = r.u16(0);
    if (!r.ok())
        return std::nullopt;
    return level;
}

// Writes the level high byte first: 300 is 0x012C and becomes 0x01, 0x2C. Only the low 16 bits
// survive, so -1 becomes 0xFF, 0xFF.
Bytes levelParams(int level) {
    const auto u = static_cast<unsigned>(level);
    return {static_cast<Byte>(u >> 8 & 0xFF), static_cast<Byte>(u & 0xFF)};
}

} // namespace devio::brightness_control

namespace devio::report_rate {

// Accepts 1 to 8 inclusive; 0 is refused.
bool validRate(unsigned rate) {
    return rate >= 1 && rate <= 8;
}

std::optional<std::uint8_t> decodeByte(const Bytes& payload) {
    ByteReader r(payload);
    const std::uint8_t v = r.u8(0);
    if (!r.ok())
        return std::nullopt;
    return v;
}

} // namespace devio::report_rate

namespace devio::mode_status {

std::optional<std::array<Byte, 2>> decodePair(const Bytes& payload) {
    ByteReader r(payload);
    std::array<Byte, 2> v{r.u8(0), r.u8(1)};
    if (!r.ok())
        return std::nullopt;
    return v;
}

std::optional<std::array<Byte, 4>> decodeStatus(const Bytes& payload) {
    ByteReader r(payload);
    std::array<Byte, 4> v{r.u8(0), r.u8(1), r.u8(2), r.u8(3)};
    if (!r.ok())
        return std::nullopt;
    return v;
}

} // namespace devio::mode_status

namespace devio::combined_pedals {

std::optional<bool> decodeCombined(const Bytes& payload) {
    ByteReader r(payload);
    const bool combined = r.bit(0, 0);
    if (!r.ok())
        return std::nullopt;
    return combined;
}

} // namespace devio::combined_pedals
