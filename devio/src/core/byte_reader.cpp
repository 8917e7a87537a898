/*
 * Bounds-checked reads from a byte buffer: one that does not fit returns zero or no bytes and
 * clears m_ok, which nothing here sets again, so a caller can read several fields and test once.
 */
#include "devio/core/byte_reader.h"

namespace devio {

std::uint32_t ByteReader::field(std::size_t offset, std::size_t width) {
    if (!has(offset, width)) {
        m_ok = false;
        return 0;
    }
    // Big-endian: bytes 12 34 give 0x1234.
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value = (value << 8) | m_data[offset + i];
    return value;
}

Bytes ByteReader::bytes(std::size_t offset, std::size_t count) {
    if (!has(offset, count)) {
        m_ok = false;
        return {};
    }
    return Bytes(m_data + offset, m_data + offset + count);
}

Bytes ByteReader::rest(std::size_t offset) {
    if (offset > m_size) {
        m_ok = false;
        return {};
    }
    return Bytes(m_data + offset, m_data + m_size);
}

} // namespace devio
