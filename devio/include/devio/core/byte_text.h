#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devio/core/byte.h"

// Conversions between bytes and text, and between per-element values and the packed byte
// layouts of Vexil 2.0 parameters. Stateless; callable from any thread.
namespace devio {

// Pairs of hex digits, left to right; a trailing single character is ignored, and a pair with
// a character that is not a hex digit gives nothing (the walk does not resynchronise).
std::vector<Byte> hex_to_bytes(const std::string& text);
// Two upper-case digits per byte, no separators ("00FF1A").
std::string bytes_to_hex(std::vector<Byte> bytes);
// Printable text of at least four characters in double quotes, anything else as bytes_to_hex.
std::string bytes_to_text(std::vector<Byte> bytes);
// Lower-case digit pairs separated by one blank ("10 ff 00"), as the log lines show reports.
std::string bytes_to_string(const Byte* data, std::size_t length);
inline std::string bytes_to_string(const std::vector<Byte>& bytes) {
    return bytes_to_string(bytes.data(), bytes.size());
}
// Upper-case digits without prefix or leading zeros; padded with '0' to at least `width`.
std::string to_hex(std::uint32_t value);
std::string to_hex(std::uint32_t value, int width);

// LED tables. Packers and unpackers append; they never clear their output. `count` is the
// number of elements; each stops early at the end of its input.
void pack_bits(std::uint8_t count, std::vector<Byte>& out, const std::vector<std::int32_t>& in);
void pack_bytes(std::uint8_t count, std::vector<Byte>& out, const std::vector<std::uint32_t>& in);
// Every input value (the count is ignored) as red, green, blue of 0xRRGGBB.
void pack_rgb24(std::uint8_t count, std::vector<Byte>& out, const std::vector<std::uint32_t>& in);
void unpack_bits(std::uint8_t count, std::vector<std::uint32_t>& out, const Byte* begin,
                 const Byte* end);
void unpack_bytes(std::uint8_t count, std::vector<std::uint32_t>& out, const Byte* begin,
                  const Byte* end);
// Whole three-byte groups only: a count beyond the input's groups stops at its end.
void unpack_rgb24(std::uint8_t count, std::vector<std::uint32_t>& out, const Byte* data,
                  std::size_t length);

} // namespace devio
