#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <ombi/platform/file_io.h>

// Replacing a file so that a crash or a failure midway leaves a readable copy: the new text
// goes to a ".temp" sibling, the old file becomes the ".backup" sibling, and the ".temp" file
// is moved into place. The siblings replace the target's extension ("settings.json" gives
// "settings.temp" and "settings.backup"). New files are private to the user (0600).

namespace ombi::util::file {

using validator = std::function<bool(std::string)>;

std::filesystem::path temp_path(const std::filesystem::path& target);
std::filesystem::path backup_path(const std::filesystem::path& target);

// Replaces the file `name` (one plain file name) of the folder held open in `folder`: the
// ".temp" and ".backup" siblings are made, renamed and removed relative to it, so that the
// folder swapped for a link meanwhile leads nothing elsewhere and leaves no temporary in either
// place. False when the validator refuses the content (nothing is written; one log line) or when
// the temporary file cannot be written (the target is untouched). A failing rename or removal
// raises std::filesystem::filesystem_error.
[[nodiscard]] bool write_in(const ombi::platform::open_folder& folder, const std::string& name,
                            const std::string& content, bool keep_backup,
                            const validator& validate);
// The content of the file `name` of `folder`, or, when it is not a regular file, is larger than
// ombi::platform::max_store_file_size or is refused by the validator and use_backup is set, the
// content of its backup copy (on_backup_used is called then); else empty text. Links are not
// followed.
std::string read_in(const ombi::platform::open_folder& folder, const std::string& name,
                    bool use_backup, const validator& validate,
                    const std::function<void()>& on_backup_used);

// The steps of a replacement (write_in), in order, so that tests can break one.
enum class write_step {
    temp_written,     // the temporary file holds the new text
    backup_removed,   // the old backup copy is gone
    target_to_backup, // the target was renamed to the backup copy
    temp_to_target,   // the temporary file was moved into place
};

namespace testing {
// Called after each step of write_in(); a hook that throws stops the replacement there, as a
// crash or a failing file system would. An empty function removes the hook.
void set_fault_hook(std::function<void(write_step)> hook);
} // namespace testing

} // namespace ombi::util::file
