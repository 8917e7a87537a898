/*
 * Decodes short payloads into a count, a word, a state byte or a flag, and maps a selection number
 * to a mask. A payload too short for its decoder gives nullopt.
 */
#include "devio/features/key_reports_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::key_reports {

std::optional<std::uint32_t> decodeCount(const Bytes& payload) {
    ByteReader r(payload);
    const std::uint32_t count = r.u8(0);
    if (!r.ok())
        return std::nullopt;
    return count;
}

std::optional<std::uint16_t> decodeKeyInfo(const Bytes& payload) {
    ByteReader r(payload);
    const std::uint16_t value = r.u16(0);
    if (!r.ok())
        return std::nullopt;
    return value;
}

// Selections 1 to 3 set the single bit selection - 1, so 3 gives 0x04, and 0 sets none. Other
// numbers are refused.
std::optional<Byte> mkeysMask(int selection) {
    switch (selection) {
    case 0: return Byte{0x00};
    case 1: return Byte{0x01};
    case 2: return Byte{0x02};
    case 3: return Byte{0x04};
    default: return std::nullopt;
    }
}

// A longer payload is returned whole, not cut to the minimum.
std::optional<Bytes> decodeTesselReport(const Bytes& payload) {
    if (payload.size() < tesselReportMinimum)
        return std::nullopt;
    return payload;
}

std::optional<Byte> decodeMkeysReport(const Bytes& payload) {
    ByteReader r(payload);
    const Byte state = r.u8(0);
    if (!r.ok())
        return std::nullopt;
    return state;
}

std::optional<bool> decodeMRReport(const Bytes& payload) {
    ByteReader r(payload);
    const bool state = r.bit(0, 0);
    if (!r.ok())
        return std::nullopt;
    return state;
}

} // namespace devio::key_reports
