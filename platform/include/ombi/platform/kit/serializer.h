#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Big-endian (network order) writing into and reading out of byte buffers.

namespace ombi::platform {

// Raised by byte_reader when the buffer holds fewer bytes than a read asks for.
class serializer_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class byte_writer {
public:
    byte_writer() = default;
    explicit byte_writer(std::size_t reserve) { bytes_.reserve(reserve); }

    byte_writer& u8(std::uint8_t v);
    byte_writer& u16(std::uint16_t v);
    byte_writer& u32(std::uint32_t v);
    byte_writer& u64(std::uint64_t v);
    byte_writer& bytes(const void* data, std::size_t size);
    byte_writer& bytes(std::string_view data) { return bytes(data.data(), data.size()); }

    const std::vector<std::uint8_t>& data() const { return bytes_; }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }
    std::size_t size() const { return bytes_.size(); }

private:
    std::vector<std::uint8_t> bytes_;
};

class byte_reader {
public:
    byte_reader(const void* data, std::size_t size)
        : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}

    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::uint64_t u64();
    // Copies `size` bytes out; throws serializer_error when fewer remain.
    void bytes(void* out, std::size_t size);
    std::string string(std::size_t size);

    std::size_t remaining() const { return size_ - offset_; }
    std::size_t offset() const { return offset_; }

private:
    void need(std::size_t n) const;
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

// Reads and writes of single big-endian words at a place in memory.
std::uint32_t load_be32(const std::uint8_t* p);
void store_be32(std::uint8_t* p, std::uint32_t v);

} // namespace ombi::platform
