#pragma once

#include <filesystem>
#include <string>

// Whole-file reading and writing. Failures are answered with empty text or false and a log
// line on "util".

namespace ombi::util::platform {

// The file's bytes; empty text when it cannot be opened or read whole.
std::string bin_read(const std::filesystem::path& path);

// Creates the parent folders, then writes (truncating) all bytes.
bool bin_write(const std::filesystem::path& path, const std::string& bytes);

// The file's status carries the owner-write permission.
bool is_writable(const std::filesystem::path& path);

} // namespace ombi::util::platform
