/*
 * Translates gesture requests and answers, and splits event payloads into chained records.
 * Multi-byte request values go out high byte first. kindOf and swipeDirection then classify ids
 * and movements without touching any payload. Nothing here keeps state between calls.
 */
#include "devio/features/gestures_6500_codec.h"

#include <cstdlib>

#include "devio/core/byte_reader.h"

namespace devio::gestures_6500 {

namespace {
constexpr std::size_t k_gestures_6500_chain_end = 16;
constexpr std::size_t k_gestures_6500_record_head = 3;
} // namespace

std::optional<int> decodeCount(const Bytes& payload) {
    ByteReader r(payload);
    const int count = r.u8(0);
    if (!r.ok())
        return std::nullopt;
    return count;
}

std::optional<IdInfo> decodeIdInfo(const Bytes& payload) {
    ByteReader r(payload);
    const IdInfo info{r.s16(0), r.s16(2), r.u8(4)};
    if (!r.ok())
        return std::nullopt;
    return info;
}

Bytes idInfoParams(Byte index) {
    return {index, 0x00};
}

std::optional<std::int16_t> decodeEnabled(const Bytes& payload) {
    ByteReader r(payload);
    // The value sits at offset 2, so a payload of fewer than three bytes gives nullopt.
    const std::int16_t enabled = r.u8(2);
    if (!r.ok())
        return std::nullopt;
    return enabled;
}

Bytes gestureIdParams(std::uint16_t gestureId) {
    return {static_cast<Byte>(gestureId >> 8), static_cast<Byte>(gestureId & 0xFF)};
}

Bytes enableParams(std::uint16_t gestureId, int enable) {
    return {static_cast<Byte>(gestureId >> 8), static_cast<Byte>(gestureId & 0xFF),
            static_cast<Byte>(enable & 0xFF)};
}

// Drops the first four bytes and returns the rest. An empty payload is a failure, whereas one to
// four bytes count as an answer without data.
std::optional<Bytes> decodeGestureData(const Bytes& payload) {
    if (payload.empty())
        return std::nullopt;
    if (payload.size() <= 4)
        return Bytes{};
    return Bytes(payload.begin() + 4, payload.end());
}

Bytes gestureDataParams(std::uint16_t a, std::uint16_t b) {
    return {static_cast<Byte>(a >> 8), static_cast<Byte>(a & 0xFF), static_cast<Byte>(b >> 8),
            static_cast<Byte>(b & 0xFF)};
}

// Walks records made of a two-byte id, a head byte and up to 15 data bytes. A payload below four
// bytes gives an empty chain that is not marked cut. When a record runs past the end, the chain
// keeps the earlier records and cutAt holds the offset where the broken one starts.
Chain decodeRecords(const Bytes& payload) {
    Chain chain;
    if (payload.size() < 4)
        return chain;
    ByteReader r(payload);
    std::size_t p = 0;
    for (;;) {
        if (!r.has(p, k_gestures_6500_record_head)) {
            chain.cut = true;
            chain.cutAt = p;
            return chain;
        }
        const std::uint16_t id = r.u16(p);
        const Byte head = r.u8(p + 2);
        // The head's low nibble is the data length and its high nibble is stored beside the id.
        // Head 0x12 means two data bytes and a stored 1, so the record takes five bytes.
        const std::size_t length = head & 0x0F;
        if (!r.has(p + k_gestures_6500_record_head, length)) {
            chain.cut = true;
            chain.cutAt = p;
            return chain;
        }
        chain.records.push_back(
            Record{id, head >> 4, r.bytes(p + k_gestures_6500_record_head, length)});
        p += k_gestures_6500_record_head + length;
        // The size test must come before payload[p]. A zero there ends the chain, as the rest is
        // taken for padding.
        if (p >= k_gestures_6500_chain_end || p >= payload.size() || payload[p] == 0)
            return chain;
    }
}

Kind kindOf(std::uint16_t gestureId) {
    switch (gestureId) {
    case 0x7101: return Kind::Tap;
    case 0x7801:
    case 0x7802: return Kind::Scroll;
    case 0x7902:
    case 0x7903:
    case 0x7904:
    case 0x7A41: return Kind::Swipe;
    case 0x7B02: return Kind::Zoom;
    case 0x7C02: return Kind::Rotate;
    default: return Kind::None;
    }
}

// The larger movement wins and a tie counts as horizontal, so (3, -3) is right, as is (0, 0).
// Negative dy means down.
int swipeDirection(int dx, int dy) {
    if (std::abs(dx) >= std::abs(dy))
        return dx < 0 ? directionLeft : directionRight;
    return dy < 0 ? directionDown : directionUp;
}

} // namespace devio::gestures_6500
