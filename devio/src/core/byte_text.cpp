/*
 * Turns bytes into readable text and back, and packs lists of numbers into wire bytes and out
 * again. The text functions share hex_value, append_hex and the two digit tables. The pack and
 * unpack functions append to the caller's vector without clearing it, and they stop at the shorter
 * of the data and the requested count, except for pack_rgb24, which ignores its count.
 */
#include "devio/core/byte_text.h"

#include <algorithm>

namespace devio {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void append_hex(std::string& out, Byte b, const char* digits) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
}

constexpr const char* upper_digits = "0123456789ABCDEF";
constexpr const char* lower_digits = "0123456789abcdef";

} // namespace

// Works on fixed pairs of characters. A pair with a character that is no hex digit is dropped
// whole, and so is an odd last character: "12zz345" gives 12 34.
std::vector<Byte> hex_to_bytes(const std::string& text) {
    std::vector<Byte> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const int high = hex_value(text[i]);
        const int low = hex_value(text[i + 1]);
        if (high >= 0 && low >= 0)
            out.push_back(static_cast<Byte>(high * 16 + low));
    }
    return out;
}

std::string bytes_to_hex(std::vector<Byte> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (Byte b : bytes)
        append_hex(out, b, upper_digits);
    return out;
}

// Fewer than four bytes are shown as hex even when each is a character: 41 42 43 gives 414243,
// while 41 42 43 44 gives "ABCD" in quotes.
std::string bytes_to_text(std::vector<Byte> bytes) {
    bool printable = bytes.size() >= 4;
    for (Byte b : bytes)
        printable = printable && b >= 0x20 && b <= 0x7F;
    if (!printable)
        return bytes_to_hex(std::move(bytes));
    std::string out = "\"";
    out.append(bytes.begin(), bytes.end());
    out.push_back('"');
    return out;
}

std::string bytes_to_string(const Byte* data, std::size_t length) {
    std::string out;
    if (!data || length == 0)
        return out;
    out.reserve(length * 3);
    for (std::size_t i = 0; i < length; ++i) {
        if (i)
            out.push_back(' ');
        append_hex(out, data[i], lower_digits);
    }
    return out;
}

std::string to_hex(std::uint32_t value) {
    return to_hex(value, 1);
}

std::string to_hex(std::uint32_t value, int width) {
    std::string digits;
    // The loop runs at least once, so that 0 gives "0" and not an empty string.
    do {
        digits.insert(digits.begin(), upper_digits[value & 0x0F]);
        value >>= 4;
    } while (value);
    // The width is a minimum and cuts nothing off: 0x1A at width 4 gives 001A, 0x12345 stays
    // 12345.
    if (width > 0 && digits.size() < static_cast<std::size_t>(width))
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return digits;
}

// The first value goes to the lowest bit, and unused high bits of the last byte stay 0: ten
// non-zero values give FF 03.
void pack_bits(std::uint8_t count, std::vector<Byte>& out, const std::vector<std::int32_t>& in) {
    const std::size_t n = std::min<std::size_t>(count, in.size());
    for (std::size_t first = 0; first < n; first += 8) {
        Byte b = 0;
        for (std::size_t k = 0; k < 8 && first + k < n; ++k)
            if (in[first + k])
                b |= static_cast<Byte>(1u << k);
        out.push_back(b);
    }
}

void pack_bytes(std::uint8_t count, std::vector<Byte>& out, const std::vector<std::uint32_t>& in) {
    const std::size_t n = std::min<std::size_t>(count, in.size());
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(static_cast<Byte>(in[i] & 0xFF));
}

// Takes the low 24 bits of each value, high byte first: 0xFF8001 gives FF 80 01.
void pack_rgb24(std::uint8_t, std::vector<Byte>& out, const std::vector<std::uint32_t>& in) {
    for (std::uint32_t v : in) {
        out.push_back(static_cast<Byte>(v >> 16));
        out.push_back(static_cast<Byte>(v >> 8));
        out.push_back(static_cast<Byte>(v));
    }
}

void unpack_bits(std::uint8_t count, std::vector<std::uint32_t>& out, const Byte* begin,
                 const Byte* end) {
    std::size_t produced = 0;
    for (const Byte* p = begin; p && p < end && produced < count; ++p)
        for (int k = 0; k < 8 && produced < count; ++k, ++produced)
            out.push_back((*p >> k) & 1u);
}

void unpack_bytes(std::uint8_t count, std::vector<std::uint32_t>& out, const Byte* begin,
                  const Byte* end) {
    std::size_t produced = 0;
    for (const Byte* p = begin; p && p < end && produced < count; ++p, ++produced)
        out.push_back(*p);
}

void unpack_rgb24(std::uint8_t count, std::vector<std::uint32_t>& out, const Byte* data,
                  std::size_t length) {
    if (!data)
        return;
    // Only whole groups of three count, so 7 bytes give at most two values.
    const std::size_t groups = std::min<std::size_t>(count, length / 3);
    for (std::size_t i = 0; i < groups; ++i) {
        const Byte* g = data + 3 * i;
        out.push_back(static_cast<std::uint32_t>(g[0]) << 16 |
                      static_cast<std::uint32_t>(g[1]) << 8 | g[2]);
    }
}

} // namespace devio
