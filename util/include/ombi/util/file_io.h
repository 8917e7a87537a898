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

// Creates the parent folders, then creates `path` as a new file (permission `mode`, less the
// umask) holding all bytes, flushed to the disk. Whatever was at `path` is unlinked first,
// never followed: a symbolic link or a file planted there is not written through.
bool write_new_file(const std::filesystem::path& path, const std::string& bytes,
                    unsigned mode = 0666);

// The file's status carries the owner-write permission.
bool is_writable(const std::filesystem::path& path);

} // namespace ombi::util::platform
