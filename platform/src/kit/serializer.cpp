/*
 * Converts integers, raw bytes and strings to and from a big-endian byte sequence. The writer
 * appends and returns itself for chaining. The reader moves an offset through its buffer, and each
 * read goes through need before it touches the data, which throws serializer_error when too little
 * is left.
 */
#include <ombi/platform/kit/serializer.h>

#include <cstring>

namespace ombi::platform {

std::uint32_t load_be32(const std::uint8_t* p) {
    // The bytes 01 02 03 04 give 0x01020304 whatever the host's byte order. Widening before the
    // shift keeps the top byte out of a signed int.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

void store_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

byte_writer& byte_writer::u8(std::uint8_t v) {
    bytes_.push_back(v);
    return *this;
}
byte_writer& byte_writer::u16(std::uint16_t v) {
    bytes_.push_back(std::uint8_t(v >> 8));
    bytes_.push_back(std::uint8_t(v));
    return *this;
}
byte_writer& byte_writer::u32(std::uint32_t v) {
    std::uint8_t b[4];
    store_be32(b, v);
    bytes_.insert(bytes_.end(), b, b + 4);
    return *this;
}
byte_writer& byte_writer::u64(std::uint64_t v) {
    u32(std::uint32_t(v >> 32));
    return u32(std::uint32_t(v));
}
byte_writer& byte_writer::bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
    return *this;
}

void byte_reader::need(std::size_t n) const {
    // Subtracting keeps a huge n from wrapping, as offset_ + n could; it relies on offset_ not
    // passing size_.
    if (n > size_ - offset_)
        throw serializer_error("read of " + std::to_string(n) + " bytes with only " +
                               std::to_string(size_ - offset_) + " left");
}

std::uint8_t byte_reader::u8() {
    need(1);
    return data_[offset_++];
}
std::uint16_t byte_reader::u16() {
    need(2);
    std::uint16_t v = std::uint16_t((data_[offset_] << 8) | data_[offset_ + 1]);
    offset_ += 2;
    return v;
}
std::uint32_t byte_reader::u32() {
    need(4);
    std::uint32_t v = load_be32(data_ + offset_);
    offset_ += 4;
    return v;
}
std::uint64_t byte_reader::u64() {
    // A statement of its own fixes the order: the high half is read first, as the writer puts it.
    std::uint64_t high = u32();
    return (high << 32) | u32();
}
void byte_reader::bytes(void* out, std::size_t size) {
    need(size);
    if (size)
        std::memcpy(out, data_ + offset_, size);
    offset_ += size;
}
std::string byte_reader::string(std::size_t size) {
    need(size);
    std::string s(reinterpret_cast<const char*>(data_ + offset_), size);
    offset_ += size;
    return s;
}

} // namespace ombi::platform
