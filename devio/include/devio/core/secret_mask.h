#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "devio/core/byte.h"

// Reports that carry pairing secrets: the 16-byte values of a receiver's session (0xF7) and
// password (0xF8) registers, and the passkey of a passkey display notification. Every log
// line that shows report bytes goes through loggable_hex, so the secret bytes never reach a
// log in the clear, whichever layer writes the line (requests, answers, HID traffic).

namespace devio::vexil10 {

// Bytes [first, last) of a report are secret; first == last when none is.
struct SecretRange {
    std::size_t first = 0;
    std::size_t last = 0;
};

SecretRange secret_range(const Byte* data, std::size_t size);

// At most `limit` bytes as two hex digits each (upper or lower case), `separator` between
// them (and after the last one when `trailing`); secret bytes are shown as "**".
std::string loggable_hex(const Byte* data, std::size_t size, std::size_t limit, bool upper_case,
                         const char* separator = " ", bool trailing = false);
inline std::string loggable_hex(const std::vector<Byte>& bytes, std::size_t limit, bool upper_case,
                                const char* separator = " ", bool trailing = false) {
    return loggable_hex(bytes.data(), bytes.size(), limit, upper_case, separator, trailing);
}

} // namespace devio::vexil10
