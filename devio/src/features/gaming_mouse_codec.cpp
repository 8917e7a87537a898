/*
 * Converts payloads for button spying, latency monitoring and attachments. Decoders read their
 * fields first and check the reader before handing anything out, so no partly read value escapes.
 * Builders validate their input before they narrow it to bytes, and report refusals through an
 * error code, empty params or both.
 */
#include "devio/features/gaming_mouse_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::mouse_button_spy {

std::optional<std::uint32_t> decodeByte(const Bytes& payload) {
    ByteReader r(payload);
    const std::uint32_t v = r.u8(0);
    if (!r.ok())
        return std::nullopt;
    return v;
}

std::optional<Bytes> decodeTable(const Bytes& payload) {
    ByteReader r(payload);
    Bytes table = r.bytes(0, tableLength);
    if (!r.ok())
        return std::nullopt;
    return table;
}

// Gives exactly tableLength bytes. Missing entries map to their own one-based position, so {5, 6}
// becomes 5, 6, 3, 4 and so on, while surplus entries are dropped.
Bytes tableParams(const Bytes& table) {
    Bytes params(tableLength);
    for (std::size_t i = 0; i < tableLength; ++i)
        params[i] = i < table.size() ? table[i] : static_cast<Byte>(i + 1);
    return params;
}

std::optional<std::uint16_t> decodeButtons(const Bytes& payload) {
    if (payload.size() < buttonsMinimum)
        return std::nullopt;
    ByteReader r(payload);
    return r.u16(0);
}

} // namespace devio::mouse_button_spy

namespace devio::latency_monitoring {

std::optional<std::array<Byte, 3>> decodeState(const Bytes& payload) {
    ByteReader r(payload);
    std::array<Byte, 3> v{r.u8(0), r.u8(1), r.u8(2)};
    if (!r.ok())
        return std::nullopt;
    return v;
}

// Thresholds must fit a byte and rise strictly, and with enable set there must be exactly
// thresholdCount of them. Some refusals return Success with empty params, so the code alone does
// not tell a caller that a request was built.
SetRequest setParams(Byte enable, Byte second, const std::vector<std::uint32_t>& thresholds) {
    if (thresholds.size() > thresholdCount)
        return {{}, ErrorCode::WrongSize};
    if (enable != 0 && thresholds.size() != thresholdCount)
        return {{}, ErrorCode::Success};
    // Has to run before the narrowing cast below, which would turn 256 into 0.
    for (std::uint32_t t : thresholds) {
        if (t > 0xFF)
            return {{}, ErrorCode::Vxl20InvalidArgument};
    }
    // Starts at 1 so each entry has a predecessor; an empty or single-entry list passes. Equal
    // neighbours are refused, so 10, 10 fails.
    for (std::size_t i = 1; i < thresholds.size(); ++i) {
        if (thresholds[i] <= thresholds[i - 1])
            return {{}, ErrorCode::Success};
    }
    Bytes params = {enable, second};
    for (std::uint32_t t : thresholds)
        params.push_back(static_cast<Byte>(t));
    // With enable at 0 fewer thresholds may be given; the zeros bring the request to its fixed
    // length.
    params.resize(setLength, 0);
    return {params, ErrorCode::Success};
}

std::optional<std::array<std::uint16_t, 8>> decodeEvent(const Bytes& payload) {
    ByteReader r(payload);
    std::array<std::uint16_t, 8> v{};
    // Eight 16-bit words lie back to back, the last at offset 14, so 16 bytes are needed.
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = r.u16(2 * i);
    if (!r.ok())
        return std::nullopt;
    return v;
}

} // namespace devio::latency_monitoring

namespace devio::gaming_attachments {

bool validId(unsigned id) {
    return id >= 1 && id <= 7;
}

List decodeList(const Bytes& payload) {
    ByteReader r(payload);
    const std::size_t count = r.u8(0);
    // The announced count is checked against the bytes present before the loop reads them. A count
    // of 0 gives an empty list.
    if (!r.ok() || !r.has(1, count))
        return {{}, ErrorCode::CommandResponseTooShort};
    List list;
    for (std::size_t i = 0; i < count; ++i) {
        const Byte id = r.u8(1 + i);
        // One bad id rejects the whole answer, including ids already collected.
        if (!validId(id))
            return {{}, ErrorCode::Vxl20InvalidArgument};
        list.ids.push_back(id);
    }
    return list;
}

SetRequest setParams(const std::vector<unsigned>& ids) {
    // Ids are checked before the count, so a list that is both too long and invalid ends here.
    // Duplicates are accepted.
    for (unsigned id : ids) {
        if (!validId(id))
            return {{}, ErrorCode::Success};
    }
    if (ids.size() > maxEntries)
        return {{}, ErrorCode::WrongSize};
    Bytes params = {static_cast<Byte>(ids.size())};
    for (unsigned id : ids)
        params.push_back(static_cast<Byte>(id));
    return {params, ErrorCode::Success};
}

} // namespace devio::gaming_attachments
