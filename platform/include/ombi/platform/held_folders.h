#pragma once

#include <filesystem>
#include <memory>
#include <string>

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

// A descriptor of the caller's own (close-on-exec) of the open folder `folder`, in `out`: 0 or
// the error number.
[[nodiscard]] int copy_of_folder(const open_folder& folder, open_folder& out);

// Whether the open folder still has a name (false also when that cannot be told).
bool folder_still_named(const open_folder& folder);

// Whether the file open at `fd` is the one at `name` in `folder`, and `folder` still has a name:
// only a lock (or a signal) on that file is met by the others who open the name now.
bool file_still_at_its_name(const open_folder& folder, const std::string& name, int fd);

// Opens the file `name` of `folder` for reading and writing without following a link, making it
// (0600) when missing: a lock or event file that others meet at its name. 0 with the descriptor
// (close-on-exec) in `fd`, EPERM for a link, anything but a regular file, another user's file,
// one open to the group or others or one with a second name, or another error number.
[[nodiscard]] int open_shared_private_file_in(const open_folder& folder, const std::string& name,
                                              int& fd);

} // namespace ombi::platform
