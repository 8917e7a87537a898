#pragma once

#include <cstddef>
#include <cstdint>

#include "devio/core/byte.h"

namespace devio {

// Reads the fields of a payload at their offsets, multi-byte fields big-endian, and refuses
// any read that reaches past the payload's end: such a read yields 0 and the reader stays
// failed. A codec reads every field of its layout and then asks `ok()` once, so no field is
// ever taken from beyond what the device sent:
//
//     ByteReader r(payload);
//     Capability c{r.u8(0), r.u8(1), r.u16(2), r.u8(4)};
//     if (!r.ok())
//         return std::nullopt;
//
// The reader only looks at the bytes; they must outlive it (a temporary is refused).
class ByteReader {
public:
    explicit ByteReader(const Bytes& bytes) : m_data(bytes.data()), m_size(bytes.size()) {}
    ByteReader(const Bytes&&) = delete;

    std::size_t size() const { return m_size; }
    // True until a read reached past the end.
    bool ok() const { return m_ok; }
    // Whether `count` bytes from `offset` on lie within the bytes; marks nothing.
    bool has(std::size_t offset, std::size_t count) const {
        return offset <= m_size && count <= m_size - offset;
    }

    std::uint8_t u8(std::size_t offset) { return static_cast<std::uint8_t>(field(offset, 1)); }
    std::uint16_t u16(std::size_t offset) { return static_cast<std::uint16_t>(field(offset, 2)); }
    std::uint32_t u24(std::size_t offset) { return field(offset, 3); }
    std::uint32_t u32(std::size_t offset) { return field(offset, 4); }
    std::int8_t s8(std::size_t offset) { return static_cast<std::int8_t>(u8(offset)); }
    std::int16_t s16(std::size_t offset) { return static_cast<std::int16_t>(u16(offset)); }
    std::int32_t s32(std::size_t offset) { return static_cast<std::int32_t>(u32(offset)); }
    // Bit `bit` (0 the least significant) of the byte at `offset`.
    bool bit(std::size_t offset, unsigned bit) { return (u8(offset) >> (bit & 7u)) & 1u; }
    // `count` bytes from `offset` on; empty when they do not all lie within the bytes.
    Bytes bytes(std::size_t offset, std::size_t count);
    // Everything from `offset` to the end; empty (and failed) when `offset` lies past the end.
    Bytes rest(std::size_t offset);

private:
    std::uint32_t field(std::size_t offset, std::size_t width);

    const Byte* m_data;
    std::size_t m_size;
    bool m_ok = true;
};

} // namespace devio
