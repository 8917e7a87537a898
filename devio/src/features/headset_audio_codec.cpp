/*
 * Decodes audio answers and events for level, sidetone, bass, jack, polar pattern and microphone
 * blend, and names patterns and modes. Fixed layouts are read and then checked for length as a
 * whole. The microphone decoders reject only an empty payload, leaving other lengths to
 * payload_of_length or to their own size tests. The naming functions return a fallback text for
 * values they do not know.
 */
#include "devio/features/headset_audio_codec.h"

#include "devio/core/byte_reader.h"
#include "devio/core/feature.h"

namespace devio {

namespace headset_audio {

std::optional<std::int32_t> decodeLevel(const Bytes& payload) {
    ByteReader r(payload);
    const std::int32_t level = r.u8(0);
    if (!r.ok())
        return std::nullopt;
    return level;
}

} // namespace headset_audio

namespace sidetone {

std::optional<Change> decodeChange(const Bytes& payload) {
    ByteReader r(payload);
    const Change c{r.u8(0), r.u8(1), r.u8(2)};
    if (!r.ok())
        return std::nullopt;
    return c;
}

} // namespace sidetone

namespace bass_tone {

std::optional<std::uint32_t> decodeChange(const Bytes& payload) {
    // The full event length is required although only the first byte is returned.
    if (payload.size() < eventLength)
        return std::nullopt;
    return payload[0];
}

} // namespace bass_tone

namespace jack_detection {

std::optional<Status> decodeStatus(const Bytes& payload) {
    ByteReader r(payload);
    const Status s{r.u8(0), r.u8(1)};
    if (!r.ok())
        return std::nullopt;
    return s;
}

} // namespace jack_detection

namespace polar_pattern {

// Values outside 1 to 4 become 0, which patternName reports as "Unknown".
std::uint16_t patternFromByte(Byte b) {
    return b >= 1 && b <= 4 ? b : 0;
}

// Bit n stands for pattern n + 1, so mask 0x05 gives patterns 1 and 3. The upper four bits are
// ignored.
std::vector<std::uint16_t> patternsInMask(Byte mask) {
    std::vector<std::uint16_t> patterns;
    for (unsigned bit = 0; bit < 4; ++bit) {
        if (mask & (1u << bit))
            patterns.push_back(static_cast<std::uint16_t>(bit + 1));
    }
    return patterns;
}

std::string patternName(std::uint16_t pattern) {
    switch (pattern) {
    case 1: return "Cardioid_Stereo";
    case 2: return "Cardioid_Mono";
    case 3: return "Bidirectional";
    case 4: return "Omnidirectional";
    default: return "Unknown";
    }
}

} // namespace polar_pattern

namespace mic_blend {

std::optional<Level> decodeGetLevel(const Bytes& payload) {
    if (payload.empty())
        return std::nullopt;
    const Bytes p = payload_of_length(payload, levelLength);
    // The flag is byte 2 and the last value byte 3 here; decodeSetLevel finds them the other way
    // round, so the two decoders cannot be swapped.
    return Level{p[0], p[1], p[2] != 0, p[3]};
}

std::optional<Level> decodeSetLevel(const Bytes& payload) {
    if (payload.empty())
        return std::nullopt;
    const Bytes p = payload_of_length(payload, levelLength);
    return Level{p[0], p[1], p[3] != 0, p[2]};
}

std::optional<Pair> decodePair(const Bytes& payload) {
    if (payload.empty())
        return std::nullopt;
    const Bytes p = payload_of_length(payload, pairLength);
    return Pair{p[0], p[1]};
}

std::string modeName(std::uint16_t mode) {
    switch (mode) {
    case 0: return "Microphone Gain";
    case 1: return "Headphone Volume";
    case 2: return "Sidetone Blend";
    default: return "UNKNOWN MODE";
    }
}

} // namespace mic_blend

namespace mic_adjust {

// Returns one int per byte of the payload after payload_of_length has been given count.
std::optional<std::vector<int>> decodeValues(const Bytes& payload, std::size_t count) {
    if (payload.empty())
        return std::nullopt;
    const Bytes p = payload_of_length(payload, count);
    return std::vector<int>(p.begin(), p.end());
}

std::optional<LevelChange> decodeLevelChange(const Bytes& payload) {
    if (payload.empty())
        return std::nullopt;
    // Only a second byte of exactly 1 sets the flag; a missing one counts as false.
    LevelChange c{payload[0], payload.size() > 1 && payload[1] == 1, {}};
    // The guard keeps begin() + 2 within the payload. With one or two bytes the levels stay empty.
    if (payload.size() > 2)
        c.levels.assign(payload.begin() + 2, payload.end());
    return c;
}

} // namespace mic_adjust

} // namespace devio
