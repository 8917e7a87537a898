/*
 * Encodes and decodes messages for persistent remappable actions. The encoders cut each argument
 * to its field's 8 or 16 bits without reporting lost bits, and the decoders give nullopt for short
 * payloads.
 */
#include "devio/features/persistent_remappable_action_codec.h"

#include "devio/core/byte_reader.h"

namespace {

void remappable_push16(devio::Bytes& out, std::int32_t v) {
    out.push_back(static_cast<devio::Byte>(v >> 8 & 0xFF));
    out.push_back(static_cast<devio::Byte>(v & 0xFF));
}

devio::Byte remappable_byte(std::int32_t v) {
    return static_cast<devio::Byte>(v & 0xFF);
}

} // namespace

namespace devio::persistent_remappable_action {

std::optional<std::uint32_t> decodeWord(const Bytes& payload) {
    ByteReader r(payload);
    const std::uint32_t v = r.u16(0);
    if (!r.ok())
        return std::nullopt;
    return v;
}

std::optional<Pair> decodePair(const Bytes& payload) {
    ByteReader r(payload);
    Pair p{r.u8(0), r.u8(1)};
    if (!r.ok())
        return std::nullopt;
    return p;
}

std::optional<Record> decodeRecord(const Bytes& payload) {
    ByteReader r(payload);
    // The fields fill bytes 0 to 7 without gaps, so eight bytes are required.
    Record v{r.u16(0), r.u8(2), r.u8(3), r.u16(4), r.u8(6), r.u8(7)};
    if (!r.ok())
        return std::nullopt;
    return v;
}

// The two wide fields hold a value that decodeRecord cannot produce from 16-bit reads. The byte
// fields can be 0xFF in a real record, so test the wide ones to recognise failure.
Record failedRecord() {
    return Record{0xFFFFFFFFu, 0xFF, 0xFF, 0xFFFFFFFFu, 0xFF, 0xFF};
}

Bytes get3Params(std::int32_t v, std::int32_t a) {
    Bytes out;
    remappable_push16(out, v);
    out.push_back(remappable_byte(a));
    return out;
}

// Always seven bytes: v and w take two each, a, b and c one each.
Bytes set4Params(std::int32_t v, std::int32_t a, std::int32_t b, std::int32_t w, std::int32_t c) {
    Bytes out;
    remappable_push16(out, v);
    out.push_back(remappable_byte(a));
    out.push_back(remappable_byte(b));
    remappable_push16(out, w);
    out.push_back(remappable_byte(c));
    return out;
}

Bytes set5Params(std::int32_t v, std::int32_t a) {
    return get3Params(v, a);
}

} // namespace devio::persistent_remappable_action
