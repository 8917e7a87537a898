/*
 * Unpacks payload bits into a flag array and packs them again. Both directions ask
 * led_state_place_of for the position, so a change of layout there reaches both.
 */
#include "devio/features/led_state_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::led_state {

namespace {

// Where flag n lives: its byte and its bit.
struct led_state_place {
    std::size_t byte;
    unsigned bit;
};

led_state_place led_state_place_of(std::size_t flag) {
    if (flag < 6)
        return {0, static_cast<unsigned>(flag)};
    // Flags from 6 on fill byte 2 and upward, eight to a byte: flag 13 is byte 2, bit 7, and flag
    // 14 is byte 3, bit 0.
    const std::size_t rest = flag - 6;
    return {2 + rest / 8, static_cast<unsigned>(rest % 8)};
}

} // namespace

std::optional<Flags> decodeFlags(const Bytes& payload) {
    ByteReader in(payload);
    // Byte 1 holds no flag but belongs to the layout.
    if (!in.has(0, packedLength))
        return std::nullopt;
    Flags flags{};
    for (std::size_t n = 0; n < flagCount; ++n) {
        const led_state_place at = led_state_place_of(n);
        flags[n] = in.bit(at.byte, at.bit);
    }
    return flags;
}

Bytes encodeFlags(const Flags& flags) {
    // Starting from zeros leaves byte 1 and the unused bits clear.
    Bytes packed(packedLength, 0);
    for (std::size_t n = 0; n < flagCount; ++n) {
        if (!flags[n])
            continue;
        const led_state_place at = led_state_place_of(n);
        packed[at.byte] = static_cast<Byte>(packed[at.byte] | (1u << at.bit));
    }
    return packed;
}

} // namespace devio::led_state
