#pragma once

#include <filesystem>
#include <memory>

#include <ombi/platform/file_io.h>

// A folder of the program's that every part of one process shares: walked to once, held for
// the process, and walked to again only once it has been removed.

namespace ombi::platform {

// The folder `below` the root `root`, walked to as open_program_folder walks (a link at the root
// or above it followed, none below it; made when missing with `create`; narrowed per `mode`) the
// first time it is asked for, and held for the process: later calls get the folder opened then,
// so a folder moved away while the program runs, and something else put at its name, is not gone
// through. It is walked to again only once it has no name left (removed), never because its path
// now leads elsewhere. 0 with the folder in `out` (it stays open while `out` holds it, even when
// a later call walks to the folder again), or the error number of open_program_folder.
[[nodiscard]] int hold_program_folder(const std::filesystem::path& root,
                                      const std::filesystem::path& below, bool create,
                                      std::shared_ptr<const open_folder>& out,
                                      folder_mode mode = folder_mode::narrow);

// Whether the open folder still has a name (false also when that cannot be told).
bool folder_still_named(const open_folder& folder);

} // namespace ombi::platform
