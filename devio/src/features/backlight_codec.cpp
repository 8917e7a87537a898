/*
 * Converts backlight payloads to and from plain values for three variants, one namespace each.
 * Flags are packed into bytes from bit 0 upwards: backlight_bits writes them, and the decoders
 * pick them out bit by bit. Layouts differ between the variants, so a method name they share does
 * not mean the same bytes.
 */
#include "devio/features/backlight_codec.h"

#include <initializer_list>

#include "devio/core/byte_reader.h"

namespace {

// The first flag lands in bit 0, so {true, false, true} gives 5. The result is one byte, so pass
// at most eight flags.
devio::Byte backlight_bits(std::initializer_list<bool> flags) {
    unsigned out = 0;
    unsigned bit = 0;
    for (bool f : flags) {
        if (f)
            out |= 1u << bit;
        ++bit;
    }
    return static_cast<devio::Byte>(out);
}

} // namespace

namespace devio::backlight_1981 {

std::optional<std::uint16_t> decodeDuration(const Bytes& payload) {
    ByteReader in(payload);
    const std::uint16_t duration = in.u8(0);
    if (!in.ok())
        return std::nullopt;
    return duration;
}

// Only the low byte is sent, so duration must be at most 255; 300 would go out as 44.
Bytes encodeDuration(std::uint16_t duration) {
    return {static_cast<Byte>(duration & 0xFF)};
}

std::optional<Change> decodeChange(const Bytes& payload) {
    ByteReader in(payload);
    const Change c{in.u8(0), in.u8(1), in.u8(2)};
    if (!in.ok())
        return std::nullopt;
    return c;
}

} // namespace devio::backlight_1981

namespace devio::backlight_1982 {

std::optional<Config> decodeConfig(const Bytes& payload) {
    ByteReader in(payload);
    // Byte 4 is not read but belongs to the layout.
    if (!in.has(0, 5))
        return std::nullopt;
    // The length check above covers the reads below, so ok() is not needed.
    Config c{};
    c.four[0] = in.bit(0, 0);
    for (unsigned i = 0; i < 3; ++i) {
        // four is split over two bytes: element 0 is in byte 0, and elements 1 to 3 are bits 0 to
        // 2 of byte 1.
        c.four[i + 1] = in.bit(1, i);
        c.three[i] = in.bit(2, i);
    }
    for (unsigned i = 0; i < 7; ++i)
        c.seven[i] = in.bit(3, i);
    return c;
}

// The first two bytes follow the layout decodeConfig reads, but the third is value, not the three
// flags found there on decoding. {true, false, true, true} gives 1 and 6, then value.
Bytes encodeConfig(const std::array<bool, 4>& four, Byte value) {
    return {static_cast<Byte>(four[0] ? 1 : 0), backlight_bits({four[1], four[2], four[3]}), value};
}

std::optional<Info> decodeInfo(const Bytes& payload) {
    ByteReader in(payload);
    const Info v{in.u8(0), in.u8(1), in.u8(2), in.u8(3)};
    if (!in.ok())
        return std::nullopt;
    return v;
}

} // namespace devio::backlight_1982

namespace devio::backlight_1983 {

namespace {

// Takes the caller's reader by reference, so that a short read here shows in the caller's ok()
// check.
std::array<bool, 4> backlight_four(ByteReader& in, std::size_t at) {
    return {in.bit(at, 0), in.bit(at, 1), in.bit(at, 2), in.bit(at, 3)};
}

} // namespace

std::optional<std::array<bool, 4>> decodeFlags(const Bytes& payload) {
    ByteReader in(payload);
    const auto flags = backlight_four(in, 0);
    if (!in.ok())
        return std::nullopt;
    return flags;
}

std::optional<Config> decodeConfig(const Bytes& payload) {
    ByteReader in(payload);
    const std::uint16_t value = in.u16(0);
    const Config c{value, backlight_four(in, 2)};
    if (!in.ok())
        return std::nullopt;
    return c;
}

// Writes value high byte first, then the flags in bits 0 to 3: 0x0102 with only the last flag set
// gives 1, 2, 8.
Bytes encodeConfig(const Config& config) {
    const auto& f = config.flags;
    return {static_cast<Byte>(config.value >> 8), static_cast<Byte>(config.value),
            backlight_bits({f[0], f[1], f[2], f[3]})};
}

std::optional<Info> decodeInfo(const Bytes& payload) {
    ByteReader in(payload);
    const Info v{in.u8(0), in.u8(1), in.u8(2)};
    if (!in.ok())
        return std::nullopt;
    return v;
}

} // namespace devio::backlight_1983
