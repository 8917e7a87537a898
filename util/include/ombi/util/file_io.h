#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

// Whole-file reading and writing. Failures are answered with empty text or false and a log
// line on "util".

namespace ombi::util::platform {

// The bytes of a regular file (a symbolic link to one counts), or nullopt and a log line when
// it cannot be opened, is something else (a FIFO or a device is refused without waiting for
// it), holds more than `max_size` bytes or cannot be read whole.
std::optional<std::string>
read_regular_file(const std::filesystem::path& path,
                  std::size_t max_size = std::numeric_limits<std::size_t>::max());

// The file's bytes; empty text when read_regular_file gives nothing.
std::string bin_read(const std::filesystem::path& path);

// For a file a user or a caller names outside the program's own folders (the program's own
// files are written with file_io.h's folder-relative calls, in their folder walked to and held):
// creates the parent folders, then writes (truncating) all bytes by path.
[[nodiscard]] bool write_named_file(const std::filesystem::path& path, const std::string& bytes);

// The file's status carries the owner-write permission.
bool is_writable(const std::filesystem::path& path);

} // namespace ombi::util::platform
