#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// How the simulator reads its files (scenarios and device descriptions): whole, within
// max_file_size, and only when they are regular files reached without a symbolic link.

namespace ombi::sim::files {

// The bytes of `file`, or nothing and in `why` what was wrong. Its last component is not
// followed when it is a symbolic link; a FIFO, a device or a folder is refused without
// waiting for it.
std::optional<std::string> read(const std::filesystem::path& file, std::string& why);

// The bytes of `name` inside `folder`, or nothing and in `why` what was wrong. `name` is
// relative and climbs no "..": no component of it is followed when it is a symbolic link
// (the folder itself is taken as it is named).
std::optional<std::string> read_beneath(const std::filesystem::path& folder,
                                        const std::filesystem::path& name, std::string& why);

// What is wrong with JSON `text` before it reaches the JSON library, whose copies recurse
// once per level: larger than max_file_size, or nested deeper than max_json_depth. Empty
// when it may be parsed.
std::string json_limits_problem(std::string_view text);

} // namespace ombi::sim::files
