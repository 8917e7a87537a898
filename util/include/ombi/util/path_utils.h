#pragma once

#include <filesystem>
#include <string>
#include <utility>

namespace ombi::util::path_utils {

// True when folders were created; false for an empty path, a folder that already exists, or a
// failure (logged).
bool create_directories(const std::filesystem::path& path);

// True when `path` is `base` or lies below it. Compares whole components, ignoring ASCII letter
// case and treating "/" and "\" alike ("C:\Program Files\Ombi" is not below "C:\Program").
bool is_subpath(const std::filesystem::path& path, const std::filesystem::path& base);

// A folder of the program's below the user's base data folder ($XDG_DATA_HOME), as the root and
// the part below it that open_program_folder walks (file_io.h): links at the root and above it
// are the user's own choice, none below it is followed. Both empty (logged) when the base cannot
// be named or `folder` does not lie below it.
std::pair<std::filesystem::path, std::filesystem::path>
below_user_data_root(const std::filesystem::path& folder);

// Why the walk from `root` to `below` was refused with `error`, for a log line, as
// program_folder_refusal says it: for a link on the way (ELOOP), the first name that is one is
// named (looked up for the line only, nothing is decided by it).
std::string walk_refusal(const std::filesystem::path& root, const std::filesystem::path& below,
                         int error);

} // namespace ombi::util::path_utils
