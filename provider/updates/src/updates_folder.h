#pragma once

#include <filesystem>

#include <ombi/platform/file_io.h>

namespace ombi::updater {

// Opens the updates folder `folder` (made 0700 when missing, with `create`), refusing a symbolic
// link in its place and in the place of the folder above it (the user's data folder, which a link
// would have the folder made in wherever it points). 0 with the folder in `out`, or the error
// number of open_private_folder with in `refused` the folder it is about.
[[nodiscard]] int open_updates_folder(const std::filesystem::path& folder,
                                      ombi::platform::open_folder& out,
                                      std::filesystem::path& refused, bool create = true);

} // namespace ombi::updater
