#include "devio/features/force_feedback_codec.h"

#include <cmath>

#include "devio/core/byte_reader.h"

namespace devio::force_feedback {

namespace {

// value × scale in single precision, truncated toward zero and clamped to [low, high]; the
// clamp comes before the conversion, since converting a float beyond the int range (or NaN)
// is undefined.
std::int32_t scaled(float value, float scale, float low, float high) {
    const float product = value * scale;
    if (std::isnan(product))
        return 0;
    const float truncated = std::trunc(product);
    if (truncated <= low)
        return static_cast<std::int32_t>(low);
    if (truncated >= high)
        return static_cast<std::int32_t>(high);
    return static_cast<std::int32_t>(truncated);
}

void appendU16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<Byte>((v >> 8) & 0xFF));
    out.push_back(static_cast<Byte>(v & 0xFF));
}

} // namespace

std::int32_t signedLevelValue(float value) {
    return scaled(value, 32767.0f, -32768.0f, 32767.0f);
}
std::int32_t unsignedLevelValue(float value) {
    return scaled(value, 32767.0f, 0.0f, 65535.0f);
}
std::int32_t byteLevelValue(float value) {
    return scaled(value, 255.0f, 0.0f, 255.0f);
}
std::int32_t fractionValue(float value) {
    return scaled(value, 65535.0f, 0.0f, 65535.0f);
}

void appendSignedLevel(Bytes& out, float value) {
    appendU16(out, static_cast<std::uint32_t>(signedLevelValue(value)));
}
void appendUnsignedLevel(Bytes& out, float value) {
    appendU16(out, static_cast<std::uint32_t>(unsignedLevelValue(value)));
}
void appendByteLevel(Bytes& out, float value) {
    out.push_back(static_cast<Byte>(byteLevelValue(value)));
}
void appendWord(Bytes& out, int value) {
    appendU16(out, static_cast<std::uint32_t>(value));
}
void appendFraction(Bytes& out, float value) {
    appendU16(out, static_cast<std::uint32_t>(fractionValue(value)));
}
float fractionOf(std::uint16_t word) {
    return static_cast<float>(word / 65535.0);
}

Bytes headerBytes(const Header& h) {
    Bytes out{static_cast<Byte>(h.slot & 0xFF),
              static_cast<Byte>((h.type & 0x0F) | (h.bits3 & 0x07) << 4 | (h.flag ? 0x80 : 0))};
    appendWord(out, h.word1);
    appendWord(out, h.word2);
    return out;
}

Bytes layoutA(const Header& h, float v1, float v2, int v3, float v4, int v5) {
    Bytes out = headerBytes(h);
    appendSignedLevel(out, v1);
    appendByteLevel(out, v2);
    appendWord(out, v3);
    appendByteLevel(out, v4);
    appendWord(out, v5);
    out.resize(layoutALength, 0);
    return out;
}

Bytes layoutB(const Header& h, float v1, float v2, int v3, float v4, float v5, int v6, float v7,
              int v8, float v9) {
    Bytes out = headerBytes(h);
    appendSignedLevel(out, v1);
    appendSignedLevel(out, v2);
    appendWord(out, v3);
    appendSignedLevel(out, v4);
    appendByteLevel(out, v5);
    appendWord(out, v6);
    appendByteLevel(out, v7);
    appendWord(out, v8);
    appendUnsignedLevel(out, v9);
    return out;
}

Bytes layoutC(const Header& h, float v1, float v2, float v3, float v4, float v5, float v6) {
    Bytes out = headerBytes(h);
    appendUnsignedLevel(out, v1);
    appendSignedLevel(out, v2);
    appendSignedLevel(out, v3);
    appendSignedLevel(out, v4);
    appendSignedLevel(out, v5);
    appendUnsignedLevel(out, v6);
    return out;
}

Bytes layoutD(const Header& h, float v1, float v2, float v3, int v4, float v5, int v6) {
    Bytes out = headerBytes(h);
    appendSignedLevel(out, v1);
    appendSignedLevel(out, v2);
    appendByteLevel(out, v3);
    appendWord(out, v4);
    appendByteLevel(out, v5);
    appendWord(out, v6);
    out.resize(layoutDLength, 0);
    return out;
}

std::optional<LevelPair> decodeLevelPair(const Bytes& payload) {
    ByteReader r(payload);
    const std::uint16_t first = r.u16(0);
    const std::uint16_t second = r.u16(2);
    if (!r.ok())
        return std::nullopt;
    return LevelPair{fractionOf(first), fractionOf(second)};
}

Bytes levelPairParams(float first, float second) {
    Bytes out;
    appendFraction(out, first);
    appendFraction(out, second);
    return out;
}

std::optional<std::vector<unsigned>> decodeExpiredForces(const Bytes& payload) {
    ByteReader r(payload);
    const std::size_t n = r.u8(0);
    if (!r.ok() || !r.has(1, n))
        return std::nullopt;
    std::vector<unsigned> slots;
    slots.reserve(n);
    for (std::size_t i = 1; i <= n; ++i)
        slots.push_back(r.u8(i));
    return slots;
}

} // namespace devio::force_feedback
