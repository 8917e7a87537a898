/*
 * Builds and decodes key control messages for two feature variants that share the id helpers at
 * the top. The first variant's decoders report short payloads as nullopt. In the second, the
 * count, info and reporting decoders return plain values instead, while its event decoders check
 * the length and can give nullopt.
 */
#include "devio/features/programmable_keys_codec.h"

#include "devio/core/byte_reader.h"

namespace {

devio::Bytes special_keys_id_bytes(std::uint32_t id) {
    return {static_cast<devio::Byte>(id >> 8 & 0xFF), static_cast<devio::Byte>(id & 0xFF)};
}

std::optional<std::vector<unsigned int>> special_keys_four_ids(const devio::Bytes& payload) {
    devio::ByteReader r(payload);
    std::vector<unsigned int> ids = {r.u16(0), r.u16(2), r.u16(4), r.u16(6)};
    if (!r.ok())
        return std::nullopt;
    return ids;
}

} // namespace

namespace devio::special_keys {

// An id that does not fit in 16 bits is refused; maskedControlIdParams keeps the low 16 bits
// instead, so 0x10005 becomes 0x0005.
std::optional<Bytes> controlIdParams(std::uint32_t controlId) {
    if (controlId > 0xFFFF)
        return std::nullopt;
    return special_keys_id_bytes(controlId);
}

Bytes maskedControlIdParams(std::uint32_t controlId) {
    return special_keys_id_bytes(controlId);
}

std::optional<std::uint32_t> decodeCount(const Bytes& payload) {
    ByteReader r(payload);
    const std::uint32_t count = r.u8(0);
    if (!r.ok())
        return std::nullopt;
    return count;
}

std::optional<CtrlIdInfo> decodeCtrlIdInfo(const Bytes& payload) {
    ByteReader r(payload);
    CtrlIdInfo v{r.u16(0), r.u16(2), r.u8(4)};
    if (!r.ok())
        return std::nullopt;
    return v;
}

std::optional<Byte> decodeReporting(const Bytes& payload) {
    ByteReader r(payload);
    // The flags follow two other bytes, so at least three bytes are needed.
    const Byte flags = r.u8(2);
    if (!r.ok())
        return std::nullopt;
    return flags;
}

std::optional<std::vector<unsigned int>> decodeKeyChange(const Bytes& payload) {
    return special_keys_four_ids(payload);
}

std::optional<Diversion> decodeDiversion(const Bytes& payload) {
    ByteReader r(payload);
    Diversion v{r.u16(0), r.bit(2, 0)};
    if (!r.ok())
        return std::nullopt;
    return v;
}

} // namespace devio::special_keys

namespace devio::special_keys_1b04 {

// An empty payload gives 0, which a caller cannot tell from a device reporting no controls.
std::uint32_t decodeCount(const Bytes& payload) {
    ByteReader r(payload);
    return r.u8(0);
}

// There is no ok() test, so missing bytes show up as zeros in the result.
Info decodeInfo(const Bytes& payload) {
    ByteReader r(payload);
    return Info{r.u16(0), r.u16(2), r.u8(4), r.u8(5), r.u8(6), r.u8(7), r.u8(8)};
}

Reporting decodeReporting(const Bytes& payload) {
    ByteReader r(payload);
    return Reporting{r.u8(2), r.u16(3), r.u8(5)};
}

// Six bytes: id, flags, remap and byte5. Only the control id is range-checked; a remap above
// 0xFFFF loses its high bits.
std::optional<Bytes> setReportingParams(std::uint32_t controlId, Byte flags, std::uint32_t remap,
                                        Byte byte5) {
    if (controlId > 0xFFFF)
        return std::nullopt;
    Bytes params = special_keys_id_bytes(controlId);
    params.push_back(flags);
    const Bytes remapBytes = special_keys_id_bytes(remap);
    params.insert(params.end(), remapBytes.begin(), remapBytes.end());
    params.push_back(byte5);
    return params;
}

std::optional<std::vector<unsigned int>> decodeKeyChange(const Bytes& payload) {
    // This minimum comes on top of the helper's own need for eight bytes, so both must be met.
    if (payload.size() < eventMinimum)
        return std::nullopt;
    return special_keys_four_ids(payload);
}

std::optional<RawXY> decodeRawXY(const Bytes& payload) {
    if (payload.size() < eventMinimum)
        return std::nullopt;
    ByteReader r(payload);
    // Signed reads, so movement can be negative: the bits 0xFFFF mean -1.
    return RawXY{r.s16(0), r.s16(2)};
}

std::optional<KeyEvents> decodeKeyEvents(const Bytes& payload) {
    if (payload.size() < keyEventsLength)
        return std::nullopt;
    ByteReader r(payload);
    KeyEvents e;
    // Five records of three bytes, an id word and a value byte; the last one covers bytes 12 to
    // 14. The two lists stay parallel, with ids[i] belonging to values[i].
    for (std::size_t i = 0; i < 5; ++i) {
        e.ids.push_back(r.u16(3 * i));
        e.values.push_back(r.u8(3 * i + 2));
    }
    return e;
}

std::optional<RawWheel> decodeRawWheel(const Bytes& payload) {
    if (payload.size() < eventMinimum)
        return std::nullopt;
    ByteReader r(payload);
    // Byte 0 is shared: 0x13 gives true for bit 4 and 3 for the low nibble. The signed word
    // follows at byte 1.
    return RawWheel{r.bit(0, 4), static_cast<unsigned int>(r.u8(0) & 0x0F), r.s16(1)};
}

std::optional<Diversion> decodeDiversion(const Bytes& payload) {
    ByteReader r(payload);
    Diversion v{r.u16(0), r.u8(2), r.u16(3)};
    if (!r.ok())
        return std::nullopt;
    return v;
}

} // namespace devio::special_keys_1b04
