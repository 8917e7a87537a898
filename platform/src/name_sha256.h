#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ombi::platform {

// SHA-256 computed here, without the crypto library: the names of the lock files are digests
// taken at every start, before anything else needs that library, whose first use loads its
// providers and configuration (millions of instructions on the thread that starts the
// window). The output is the standard digest, so the file names stay those of every build.
// For names only; keys, signatures and payloads keep using platform::digest.
std::array<std::uint8_t, 32> name_sha256(std::string_view text);
// Lower-case hexadecimal of name_sha256.
std::string name_sha256_hex(std::string_view text);

} // namespace ombi::platform
