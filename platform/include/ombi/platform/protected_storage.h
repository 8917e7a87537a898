#pragma once

#include <cstdint>
#include <filesystem>

#include <ombi/platform/file_io.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ombi/platform/kit/secure_allocator.h>

// Protection of small secrets for the current user, standing where the system's per-user data
// protection stands: data is sealed with AES-256-GCM under a random per-user key kept in a
// 0600 file. A blob is
//   version (1 byte, 1) | description length (2 bytes, big-endian) | description (UTF-8)
//   | nonce (12 bytes) | ciphertext | tag (16 bytes)
// with version, length and description authenticated. Another user's blob, a blob sealed
// under another key, and any damaged or truncated blob fail to unprotect.

namespace ombi::platform::protected_storage {

// $OMBI_PROTECTED_KEY_FILE, else $XDG_DATA_HOME/ombi-protect/user.key.
std::filesystem::path default_key_file();

// The folder of the keys (default_key_file()'s), walked to from the base that holds it without
// following a link below it (see split_at_known_root), made 0700 when `create`, once per process
// and held (hold_program_folder: walked to again only once removed); the keys are read and made
// relative to it. 0 with a descriptor of the caller's own in `out`, or the error number.
[[nodiscard]] int open_key_folder(bool create, open_folder& out);

struct unprotected_data {
    secure_bytes data;
    std::string description;
};

// Seals `data`. Creates the key file on first use. nullopt on failure, with `error` set.
std::optional<std::vector<std::uint8_t>> protect(const std::uint8_t* data, std::size_t size,
                                                 std::string_view description,
                                                 std::string* error = nullptr);

// Opens a blob made by protect(). nullopt on failure (damaged, foreign key, no key), with
// `error` set. Never creates a key file.
std::optional<unprotected_data> unprotect(const std::uint8_t* blob, std::size_t size,
                                          std::string* error = nullptr);

} // namespace ombi::platform::protected_storage
