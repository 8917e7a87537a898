#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "devio/core/byte.h"
#include "devio/core/byte_reader.h"

// The bytes of the gesture-flag features 0x6010 (eight flags to a byte) and 0x6012 (four, in
// the low bits). Both read four flag bytes with function 0 and write one with function 1, and
// both want an answer of at least four bytes to either.

namespace devio::gesture_flags {

constexpr Byte functionGetGestureFlags = 0;
constexpr Byte functionSetGestureFlags = 1;
constexpr std::size_t answerLength = 4;

// `N` flags in the low `N` bits of a byte, element 0 the most significant of them; the bits
// above are not looked at.
template <std::size_t N>
std::array<bool, N> unpackFlags(Byte byte) {
    static_assert(N >= 1 && N <= 8, "flags fit one byte");
    std::array<bool, N> flags{};
    for (std::size_t i = 0; i < N; ++i)
        flags[i] = ((byte >> (N - 1 - i)) & 1u) != 0;
    return flags;
}

// The inverse of unpackFlags; the bits above the `N` are clear.
template <std::size_t N>
Byte packFlags(const std::array<bool, N>& flags) {
    static_assert(N >= 1 && N <= 8, "flags fit one byte");
    unsigned byte = 0;
    for (std::size_t i = 0; i < N; ++i)
        if (flags[i])
            byte |= 1u << (N - 1 - i);
    return static_cast<Byte>(byte);
}

template <std::size_t N>
using FlagBytes = std::array<std::array<bool, N>, 4>;

// Bytes 0 to 3 of an answer to function 0 as four arrays; empty for an answer under 4 bytes.
template <std::size_t N>
std::optional<FlagBytes<N>> decodeFlags(const Bytes& payload) {
    ByteReader r(payload);
    FlagBytes<N> out;
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = unpackFlags<N>(r.u8(i));
    if (!r.ok())
        return std::nullopt;
    return out;
}

// Function 0 asks with one zero byte.
Bytes getParams();
// Whether an answer to either function is long enough.
bool answerComplete(const Bytes& payload);

} // namespace devio::gesture_flags
