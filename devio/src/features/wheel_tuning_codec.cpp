/*
 * Holds the payload conversions of four small wheel features, each in its own namespace. Most of
 * their replies are a single word or byte, so they go through the shared helpers at the top;
 * replies with several fields use a reader of their own. Decoders return an empty optional when
 * the reader reports a failed read.
 */
#include "devio/features/wheel_tuning_codec.h"

#include "devio/core/byte_reader.h"

namespace devio {

namespace {

// Shared by gain, range and limit replies, whose word starts at offset 0.
std::optional<std::uint16_t> wheel_tuning_word(const Bytes& payload) {
    ByteReader r(payload);
    const std::uint16_t v = r.u16(0);
    if (!r.ok())
        return std::nullopt;
    return v;
}

// The payload must reach past the given offset, not merely be non-empty.
std::optional<std::uint8_t> wheel_tuning_byte(const Bytes& payload, std::size_t offset) {
    ByteReader r(payload);
    const std::uint8_t v = r.u8(offset);
    if (!r.ok())
        return std::nullopt;
    return v;
}

// High byte first: 900 is 0x0384 and becomes 0x03 0x84.
Bytes wheel_tuning_word_bytes(std::uint16_t v) {
    return {static_cast<Byte>(v >> 8), static_cast<Byte>(v & 0xFF)};
}

} // namespace

namespace quaver {

std::optional<std::uint16_t> decodeGain(const Bytes& payload) {
    return wheel_tuning_word(payload);
}

Bytes encodeGain(std::uint16_t gain) {
    return wheel_tuning_word_bytes(gain);
}

} // namespace quaver

namespace operating_range {

std::optional<Info> decodeInfo(const Bytes& payload) {
    ByteReader r(payload);
    const Info info{r.u16(0), r.u16(2), r.u16(4)};
    if (!r.ok())
        return std::nullopt;
    return info;
}

std::optional<std::uint16_t> decodeRange(const Bytes& payload) {
    return wheel_tuning_word(payload);
}

// No bounds are applied here; a caller that has an Info can test the value with rangeWithin
// beforehand.
Bytes encodeRange(std::uint16_t range) {
    return wheel_tuning_word_bytes(range);
}

// Both ends are included: with limits 180 and 900, 180 and 900 pass and 901 does not.
bool rangeWithin(const Info& info, std::uint16_t range) {
    return info.minimum <= range && range <= info.maximum;
}

} // namespace operating_range

namespace axis_mapping {

std::optional<AxisInfo> decodeAxisInfo(const Bytes& payload) {
    ByteReader r(payload);
    // Four single bytes and then a word at offset 4, so six bytes are needed.
    const AxisInfo info{r.u8(0), r.u8(1), r.u8(2), r.u8(3), r.u16(4)};
    if (!r.ok())
        return std::nullopt;
    return info;
}

std::optional<std::uint8_t> decodeCount(const Bytes& payload) {
    return wheel_tuning_byte(payload, 0);
}

// The value is in byte 1, so a one-byte payload, enough for decodeCount, gives nothing here.
std::optional<std::uint8_t> decodeReportAxis(const Bytes& payload) {
    return wheel_tuning_byte(payload, 1);
}

std::optional<Update> decodeUpdate(const Bytes& payload) {
    ByteReader r(payload);
    const Update u{r.u8(0), r.u8(1)};
    if (!r.ok())
        return std::nullopt;
    return u;
}

} // namespace axis_mapping

namespace torque_limit {

std::optional<std::uint8_t> decodeInfo(const Bytes& payload) {
    return wheel_tuning_byte(payload, 0);
}

std::optional<std::uint16_t> decodeLimit(const Bytes& payload) {
    return wheel_tuning_word(payload);
}

Bytes encodeLimit(std::uint16_t limit) {
    return wheel_tuning_word_bytes(limit);
}

} // namespace torque_limit

} // namespace devio
