#pragma once

#include <filesystem>

namespace ombi::util::path_utils {

// True when folders were created; false for an empty path, a folder that already exists, or a
// failure (logged).
bool create_directories(const std::filesystem::path& path);

// True when `path` is `base` or lies below it. Compares whole components, ignoring ASCII letter
// case and treating "/" and "\" alike ("C:\Program Files\Ombi" is not below "C:\Program").
bool is_subpath(const std::filesystem::path& path, const std::filesystem::path& base);

} // namespace ombi::util::path_utils
