#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include <ombi/platform/json_guard.h>

// File helpers shared by the stores of this layer.

namespace ombi::platform::detail {

// Reads a whole file without following a symbolic link; refuses (EPERM) a file of another user
// and (EFBIG) one of more than `max_size` bytes. 0 or the error number (ENOENT when there is
// no file).
int read_private_file(const std::filesystem::path& file, std::string& content,
                      std::size_t max_size = max_store_file_size);

// Writes `content` to a temporary sibling (mode `mode`), flushes it to disk and renames it over
// `file`, so a reader sees the old or the new file, never a part. 0 or the error number.
int write_file_atomically(const std::filesystem::path& file, const std::string& content,
                          unsigned mode);

// Creates `file` with `content` only when it does not exist yet (atomic: link of a finished
// temporary file). 0, EEXIST when another was first, or the error number.
int create_file_exclusively(const std::filesystem::path& file, const std::string& content,
                            unsigned mode);

// Removes the temporaries "<name of file>.tmp.<pid>.<n>" that writers killed midway left beside
// `file`: only regular files of the effective user, named exactly so, whose writer process is
// gone or belongs to another user. The number removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& file);

} // namespace ombi::platform::detail
