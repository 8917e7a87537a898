/*
 * Decodes equalizer information, band values, gains and state, and encodes gains for writing. List
 * readers return as many entries as both the payload and the band count allow, so a result can be
 * shorter than asked.
 */
#include "devio/features/equalizer_codec.h"

#include <algorithm>

#include "devio/core/byte_reader.h"

namespace devio::equalizer {

std::optional<Info> decodeInfo(const Bytes& payload) {
    ByteReader r(payload);
    const Info info{r.u8(0), r.u8(1), r.u8(2), r.s8(3), r.s8(4)};
    if (!r.ok())
        return std::nullopt;
    return info;
}

bool bandInRange(std::int32_t startBand, std::uint32_t count) {
    // The sign is tested before the cast, which would turn -1 into 4294967295.
    return startBand >= 0 && static_cast<std::uint32_t>(startBand) < count;
}

std::optional<std::vector<std::int32_t>>
decodeBandValues(const Bytes& payload, std::int32_t startBand, std::uint32_t count) {
    if (payload.size() < bandValuesMinimum)
        return std::nullopt;
    // A start band out of range leaves nothing to read, which gives an empty list and not a
    // failure.
    const std::size_t left =
        bandInRange(startBand, count) ? count - static_cast<std::uint32_t>(startBand) : 0;
    // Values are two bytes each after byte 0. With 16 bytes, count 10 and start band 7, the
    // payload holds seven values but just three bands are left, so n is 3.
    const std::size_t n = std::min(left, (payload.size() - 1) / 2);
    ByteReader r(payload);
    std::vector<std::int32_t> values;
    values.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        values.push_back(r.u16(1 + 2 * i));
    if (!r.ok())
        return std::nullopt;
    return values;
}

std::optional<std::vector<std::int32_t>> decodeGains(const Bytes& payload, std::uint32_t count) {
    if (payload.empty())
        return std::nullopt;
    const std::size_t n = std::min<std::size_t>(count, payload.size());
    std::vector<std::int32_t> gains;
    gains.reserve(n);
    // Gains are signed bytes: 0xFE becomes -2, and encodeGains turns -2 back into 0xFE.
    for (std::size_t i = 0; i < n; ++i)
        gains.push_back(static_cast<std::int8_t>(payload[i]));
    return gains;
}

Bytes encodeGains(Byte selector, const std::vector<std::int32_t>& gains) {
    Bytes params;
    params.reserve(1 + gains.size());
    params.push_back(selector);
    for (std::int32_t g : gains)
        params.push_back(static_cast<Byte>(static_cast<std::uint32_t>(g) & 0xFF));
    return params;
}

std::optional<std::int32_t> decodeState(const Bytes& payload) {
    ByteReader r(payload);
    const std::int32_t state = r.u8(0);
    if (!r.ok())
        return std::nullopt;
    return state;
}

bool stateValid(std::int32_t state) {
    // As unsigned, a negative state becomes huge, so one comparison lets through just 0 and 1.
    return static_cast<std::uint32_t>(state) < 2;
}

} // namespace devio::equalizer
