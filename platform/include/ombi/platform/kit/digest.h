#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Message digests and their lower-case hexadecimal form.

namespace ombi::platform::digest {

std::array<std::uint8_t, 16> md5(const void* data, std::size_t size);
std::array<std::uint8_t, 20> sha1(const void* data, std::size_t size);
std::array<std::uint8_t, 32> sha256(const void* data, std::size_t size);

// Two lower-case digits per byte, high nibble first.
std::string to_hex(const void* data, std::size_t size);
// The value of one hexadecimal digit (either case), or -1 for any other character.
int hex_digit_value(char c);
template <std::size_t N>
std::string to_hex(const std::array<std::uint8_t, N>& bytes) {
    return to_hex(bytes.data(), bytes.size());
}

std::string md5_hex(std::string_view text);
std::string sha1_hex(std::string_view text);
std::string sha256_hex(std::string_view text);

} // namespace ombi::platform::digest
