#pragma once

#include <string>
#include <string_view>

namespace ombi::util {

// The SHA-256 digest of the text's bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view text);

} // namespace ombi::util
