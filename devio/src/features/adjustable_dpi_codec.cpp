/*
 * Converts sensor and DPI payloads to values, builds the parameters for setting a DPI, and limits
 * a DPI to a given range. Short input shows up differently by method: as nullopt, as an error code
 * in the list's result, or as zero bytes in the default DPI.
 */
#include "devio/features/adjustable_dpi_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::adjustable_dpi {

std::optional<std::int32_t> decodeSensorCount(const Bytes& payload) {
    ByteReader r(payload);
    const std::int32_t count = r.u8(0);
    if (!r.ok())
        return std::nullopt;
    return count;
}

// Entries read before an error stay in the list, so check result before using them.
DpiList decodeDpiList(const Bytes& payload, Byte index) {
    DpiList list;
    if (payload.size() < dpiListMinimum) {
        list.result = ErrorCode::CommandResponseTooShort;
        return list;
    }
    ByteReader r(payload);
    if (r.u8(0) != index) {
        list.result = ErrorCode::CommandResponseInvalid;
        return list;
    }
    // Words start at byte 1, after the index. A zero word ends the list, and so does the end of
    // the payload.
    for (std::size_t i = 1; i < payload.size(); i += 2) {
        if (!r.has(i, 2)) {
            // A lone last byte: no word can start there.
            list.result = ErrorCode::CommandResponseInvalid;
            return list;
        }
        const std::uint16_t word = r.u16(i);
        if (word == 0)
            return list;
        // With stepMarker in the high byte only the low byte is kept, so a low byte of 0x32 gives
        // the entry {true, 50}.
        if ((word >> 8) == stepMarker)
            list.entries.push_back({true, static_cast<std::uint16_t>(word & 0xFF)});
        else
            list.entries.push_back({false, word});
    }
    return list;
}

std::optional<std::uint16_t> decodeCurrentDpi(const Bytes& payload) {
    if (payload.size() < currentDpiLength)
        return std::nullopt;
    ByteReader r(payload);
    return r.u16(1);
}

// Missing bytes count as zero instead of failing: four bytes ending in 0x03 give 0x0300, or 768.
std::uint16_t decodeDefaultDpi(const Bytes& payload) {
    ByteReader r(payload);
    const unsigned high = r.has(3, 1) ? r.u8(3) : 0u;
    const unsigned low = r.has(4, 1) ? r.u8(4) : 0u;
    return static_cast<std::uint16_t>(high << 8 | low);
}

Bytes setDpiParams(Byte index, std::uint16_t dpi, std::int32_t level, bool withLevel) {
    Bytes params = {index, static_cast<Byte>(dpi >> 8), static_cast<Byte>(dpi & 0xFF)};
    // Only the low byte of level is sent, so -1 goes out as 255.
    if (withLevel)
        params.push_back(static_cast<Byte>(static_cast<std::uint32_t>(level) & 0xFF));
    return params;
}

// Needs values in ascending order, as only the two ends are compared. A dpi between them is
// returned unchanged even if it is not listed: 850 with {400, 800, 1600} stays 850.
std::optional<std::uint16_t> clampDpi(std::uint16_t dpi, const std::vector<std::uint16_t>& values) {
    if (values.empty())
        return std::nullopt;
    if (dpi < values.front())
        return values.front();
    if (dpi > values.back())
        return values.back();
    return dpi;
}

} // namespace devio::adjustable_dpi
