/*
 * Converts indicator values to and from three packed layouts, and decodes the feature's info, RPM
 * and pattern replies. packValues and unpackValues must agree on each format: three bytes per
 * value, one byte per value, or one bit per value. An unknown format gives an empty result in both
 * directions, so callers can test it with knownFormat first.
 */
#include "devio/features/rpm_indicator_codec.h"

#include <algorithm>

#include "devio/core/byte_reader.h"

namespace devio::rpm_indicator {

bool knownFormat(unsigned format) {
    return format >= 1 && format <= 3;
}

// The count limits formats 2 and 3 only; format 1 writes the whole vector, keeping the low 24 bits
// of each value.
Bytes packValues(unsigned format, unsigned count, const std::vector<unsigned>& values) {
    Bytes out;
    switch (format) {
    case 1:
        for (const unsigned v : values) {
            out.push_back(static_cast<Byte>(v >> 16 & 0xFF));
            out.push_back(static_cast<Byte>(v >> 8 & 0xFF));
            out.push_back(static_cast<Byte>(v & 0xFF));
        }
        break;
    case 2: {
        const std::size_t n = std::min<std::size_t>(count, values.size());
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(static_cast<Byte>(values[i] & 0xFF));
        break;
    }
    case 3: {
        const std::size_t n = std::min<std::size_t>(count, values.size());
        Byte bits = 0;
        // The first value goes to bit 0, and any non-zero value counts as 1: {1, 0, 7} packs to
        // 0x05.
        for (std::size_t i = 0; i < n; ++i) {
            if (values[i] != 0)
                bits = static_cast<Byte>(bits | 1u << (i % 8));
            if (i % 8 == 7) {
                out.push_back(bits);
                bits = 0;
            }
        }
        // Flushes a partly filled last byte. When n is a multiple of 8 the loop has already pushed
        // it, and an extra zero byte would follow without this test.
        if (n % 8 != 0)
            out.push_back(bits);
        break;
    }
    default: break;
    }
    return out;
}

std::vector<unsigned> unpackValues(unsigned format, unsigned count, const Bytes& data) {
    std::vector<unsigned> out;
    switch (format) {
    case 1:
        // Only complete triplets are read: 7 data bytes give at most 2 values, and the odd byte is
        // ignored.
        for (std::size_t i = 0; i < count && 3 * i + 3 <= data.size(); ++i)
            out.push_back(static_cast<unsigned>(data[3 * i]) << 16 |
                          static_cast<unsigned>(data[3 * i + 1]) << 8 | data[3 * i + 2]);
        break;
    case 2:
        for (std::size_t i = 0; i < count && i < data.size(); ++i)
            out.push_back(data[i]);
        break;
    case 3:
        // Reads low bit first to mirror packValues: 0x05 with count 3 gives 1, 0, 1. Short data
        // ends the list early instead of failing.
        for (std::size_t i = 0; i < count && i / 8 < data.size(); ++i)
            out.push_back(data[i / 8] >> (i % 8) & 1u);
        break;
    default: break;
    }
    return out;
}

std::optional<Info> decodeInfo(const Bytes& payload) {
    ByteReader r(payload);
    Info v{r.u8(0), r.u8(1), r.u8(2)};
    if (!r.ok())
        return std::nullopt;
    return v;
}

std::optional<RpmValues> decodeRpmValues(const Bytes& payload) {
    ByteReader r(payload);
    RpmValues v{r.u16(0), r.u16(2), r.u16(4)};
    if (!r.ok())
        return std::nullopt;
    return v;
}

// Each value is cut to its low 16 bits, high byte first; going through unsigned makes -1 come out
// as 0xFF 0xFF.
Bytes rpmValuesParams(int value1, int value2, int value3) {
    Bytes out;
    for (const int v : {value1, value2, value3}) {
        out.push_back(static_cast<Byte>(static_cast<unsigned>(v) >> 8 & 0xFF));
        out.push_back(static_cast<Byte>(static_cast<unsigned>(v) & 0xFF));
    }
    return out;
}

std::optional<PatternInfo> decodePatternInfo(const Bytes& payload) {
    ByteReader r(payload);
    PatternInfo v{r.u8(0), r.u8(1), r.u8(2), r.u8(3), r.u8(4)};
    if (!r.ok())
        return std::nullopt;
    return v;
}

std::optional<std::string> decodePatternName(const Bytes& payload) {
    if (payload.size() < 2)
        return std::nullopt;
    // Byte 1 holds the name length and the text starts at byte 2. The length is capped by what
    // arrived, so a 6-byte payload claiming 10 characters yields 4.
    const std::size_t n = std::min<std::size_t>(payload[1], payload.size() - 2);
    return std::string(payload.begin() + 2, payload.begin() + 2 + static_cast<std::ptrdiff_t>(n));
}

} // namespace devio::rpm_indicator
