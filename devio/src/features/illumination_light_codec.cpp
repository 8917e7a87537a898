/*
 * Translates between payload bytes and typed illumination values. The decoders mostly read through
 * a ByteReader first and test ok() once at the end, so a short payload becomes nullopt. The
 * encoders write 16-bit numbers high byte first, and listPages splits a list of levels into blocks
 * with the layout that decodePage reads back.
 */
#include "devio/features/illumination_light_codec.h"

#include <algorithm>

#include "devio/core/byte_reader.h"

namespace devio::illumination_light {

std::optional<bool> decodeIllumination(const Bytes& payload) {
    ByteReader r(payload);
    const bool on = r.u8(0) != 0;
    if (!r.ok())
        return std::nullopt;
    return on;
}

std::optional<std::uint16_t> decodeValue(const Bytes& payload) {
    ByteReader r(payload);
    const std::uint16_t v = r.u16(0);
    if (!r.ok())
        return std::nullopt;
    return v;
}

Bytes valueParams(std::uint16_t value) {
    return {static_cast<Byte>(value >> 8), static_cast<Byte>(value & 0xFF)};
}

std::optional<Info> decodeInfo(const Bytes& payload) {
    ByteReader r(payload);
    // The three words start at odd offsets because byte 0 holds the flags; the high nibble of byte
    // 7 is dropped.
    Info v{r.u16(1),    r.u16(3),    r.u16(5),   static_cast<std::uint16_t>(r.u8(7) & 0x0F),
           r.bit(0, 0), r.bit(0, 1), r.bit(0, 2)};
    if (!r.ok())
        return std::nullopt;
    return v;
}

std::optional<Page> decodePage(const Bytes& payload) {
    if (payload.size() < pageBytes)
        return std::nullopt;
    ByteReader r(payload);
    Page p{};
    p.three = r.bit(0, 0);
    p.value1 = r.u16(2);
    p.value2 = r.u16(4);
    p.value3 = r.u16(6);
    // Byte 1 packs two numbers: 0x5C gives first 5 and count 12.
    p.count = r.u8(1) & 0x0Fu;
    p.first = r.u8(1) >> 4;
    // The top three bits of byte 0 give 0 to 7 values. They start at byte 2, so they overlap
    // value1 to value3.
    const std::size_t n = r.u8(0) >> 5;
    for (std::size_t j = 0; j < n; ++j)
        p.values.push_back(r.u16(2 + 2 * j));
    if (!r.ok())
        return std::nullopt;
    return p;
}

// An index above 15 wraps, as four bits are kept: 3 gives 0x30 and 16 gives 0x00.
Bytes readPageParams(std::size_t index) {
    return {static_cast<Byte>((index & 0x0F) << 4)};
}

Bytes threeValuesParams(std::uint16_t value1, std::uint16_t value2, std::uint16_t value3) {
    Bytes block(pageBytes, 0);
    block[0] = 0x01;
    const std::uint16_t values[] = {value1, value2, value3};
    for (std::size_t i = 0; i < 3; ++i) {
        block[2 + 2 * i] = static_cast<Byte>(values[i] >> 8);
        block[3 + 2 * i] = static_cast<Byte>(values[i] & 0xFF);
    }
    return block;
}

// Too many levels give nullopt, while an empty list gives an empty vector.
std::optional<std::vector<Bytes>> listPages(const std::vector<std::uint16_t>& levels) {
    if (levels.size() > maxLevels)
        return std::nullopt;
    std::vector<Bytes> pages;
    Bytes block(pageBytes, 0);
    const std::size_t count = levels.size();
    for (std::size_t start = 0; start < count;) {
        const std::size_t n = std::min(count - start, pageValues);
        block[0] = static_cast<Byte>(n << 5);
        // Both numbers must fit in four bits, or count would run into start. A page starting at 7
        // of 10 levels gets 0x7A.
        block[1] = static_cast<Byte>(start << 4 | count);
        for (std::size_t j = 0; j < n; ++j) {
            block[2 + 2 * j] = static_cast<Byte>(levels[start + j] >> 8);
            block[3 + 2 * j] = static_cast<Byte>(levels[start + j] & 0xFF);
        }
        pages.push_back(block);
        start += n;
    }
    return pages;
}

Bytes levelsFlagParams() {
    Bytes block(pageBytes, 0);
    block[0] = 0x02;
    return block;
}

} // namespace devio::illumination_light
