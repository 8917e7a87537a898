/*
 * Builds parameters for lighting effect calls and decodes payloads about zones, effects and colour
 * values. Most decoders read everything first and test ok() once, returning nullopt on a short
 * payload. ExtendedInfo is spread over several payloads: extendedPartParams builds the parameters
 * for one part, and decodeExtendedInfo needs all the parts together, in order.
 */
#include "devio/features/color_led_effects_codec.h"

#include <algorithm>

#include "devio/core/byte_reader.h"

namespace devio::color_led_effects {

// Refuses what does not fit a byte, so that 256 is not sent as 0.
std::optional<Byte> indexByte(int index) {
    if (index < 0 || index > 0xFF)
        return std::nullopt;
    return static_cast<Byte>(index);
}

Bytes setEffectParams(Byte zone, Byte effect, const Bytes& params) {
    Bytes out{zone, effect};
    out.insert(out.end(), params.begin(), params.end());
    return out;
}

std::optional<Info> decodeInfo(const Bytes& payload) {
    ByteReader r(payload);
    Info v{r.u8(0), r.u16(1), r.u16(3)};
    if (!r.ok())
        return std::nullopt;
    return v;
}

std::optional<ZoneInfo> decodeZoneInfo(const Bytes& payload) {
    ByteReader r(payload);
    ZoneInfo v{r.u8(0), r.u16(1), r.u8(3), r.u8(4)};
    if (!r.ok())
        return std::nullopt;
    return v;
}

std::optional<ZoneInfo> decodeRgbZoneInfo(const Bytes& payload) {
    ByteReader r(payload);
    // Fills the same struct as decodeZoneInfo, but byte 1 is skipped and the later fields sit one
    // byte further on.
    ZoneInfo v{r.u8(0), r.u16(2), r.u8(4), r.u8(5)};
    if (!r.ok())
        return std::nullopt;
    return v;
}

std::optional<EffectInfo> decodeEffectInfo(const Bytes& payload) {
    ByteReader r(payload);
    EffectInfo v{r.u16(2), r.u16(4), r.u16(6)};
    if (!r.ok())
        return std::nullopt;
    return v;
}

std::optional<EffectParams> decodeEffectParams(const Bytes& payload) {
    ByteReader r(payload);
    EffectParams v{r.u8(1), {}};
    if (!r.ok())
        return std::nullopt;
    // Safe from wrapping only after the ok() check: byte 1 was read, so the size is at least 2. A
    // two-byte payload makes n 0, and a long one is cut to maxEffectParams.
    const std::size_t n = std::min(maxEffectParams, payload.size() - 2);
    v.params = r.bytes(2, n);
    return v;
}

// Needs eight bytes from offset onwards; the words are returned in payload order.
std::optional<std::vector<int>> decodeFourWords(const Bytes& payload, std::size_t offset) {
    ByteReader r(payload);
    std::vector<int> v{r.u16(offset), r.u16(offset + 2), r.u16(offset + 4), r.u16(offset + 6)};
    if (!r.ok())
        return std::nullopt;
    return v;
}

std::optional<RgbInfo> decodeRgbInfo(const Bytes& payload) {
    ByteReader r(payload);
    RgbInfo v{r.u8(2), r.u16(3), r.u16(5), r.u8(7)};
    if (!r.ok())
        return std::nullopt;
    return v;
}

std::size_t extendedPartLength(std::size_t part) {
    // Each length reaches just past the last byte decodeExtendedInfo reads from that part. Part 0
    // ends with the word at 8, so 10; part 2 takes 11 bytes from byte 5, so 16. Change the two
    // together.
    static const std::size_t lengths[extendedParts] = {10, 12, 16, 10, 16, 16, 16};
    return part < extendedParts ? lengths[part] : 0;
}

Bytes extendedPartParams(Byte selector1, Byte selector2, Byte part) {
    return {0xFF, selector1, 0x01, selector2, part};
}

std::optional<ExtendedInfo> decodeExtendedInfo(const std::vector<Bytes>& parts) {
    if (parts.size() != extendedParts)
        return std::nullopt;
    // Checks the lengths of all parts before any of them is read.
    for (std::size_t i = 0; i < extendedParts; ++i) {
        if (parts[i].size() < extendedPartLength(i))
            return std::nullopt;
    }
    ByteReader p0(parts[0]);
    ByteReader p1(parts[1]);
    ByteReader p2(parts[2]);
    ByteReader p3(parts[3]);
    ExtendedInfo v{p0.u8(5),  p0.u16(6), p0.u16(8),       p1.u16(5),      p1.u16(7),
                   p1.u16(9), p1.u8(11), p2.bytes(5, 11), p3.bytes(5, 5), {}};
    // The parts from 4 on each add 11 bytes to data3, so their order in the vector decides the
    // order of the data.
    for (std::size_t i = 4; i < extendedParts; ++i) {
        ByteReader pi(parts[i]);
        const Bytes chunk = pi.bytes(5, 11);
        if (!pi.ok())
            return std::nullopt;
        v.data3.insert(v.data3.end(), chunk.begin(), chunk.end());
    }
    if (!p0.ok() || !p1.ok() || !p2.ok() || !p3.ok())
        return std::nullopt;
    return v;
}

// The low half of pair goes before its high half, each with the high byte first: 0x11223344 is
// sent as 0x33, 0x44, 0x11, 0x22. value is cut to its low 16 bits.
Bytes rgbValuesParams(int value, int pair) {
    const auto u = static_cast<std::uint32_t>(pair);
    const auto v = static_cast<std::uint32_t>(value);
    return {0x01,
            static_cast<Byte>(v >> 8 & 0xFF),
            static_cast<Byte>(v & 0xFF),
            static_cast<Byte>(u >> 8 & 0xFF),
            static_cast<Byte>(u & 0xFF),
            static_cast<Byte>(u >> 24 & 0xFF),
            static_cast<Byte>(u >> 16 & 0xFF)};
}

std::optional<RgbValues> decodeRgbValues(const Bytes& payload) {
    ByteReader r(payload);
    // Byte 0 is not decoded; the three words follow it, so 7 bytes are needed.
    RgbValues v{r.u16(1), r.u16(3), r.u16(5)};
    if (!r.ok())
        return std::nullopt;
    return v;
}

} // namespace devio::color_led_effects
