#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <ombi/platform/file_io.h>

namespace ombi::updater {

// A folder of the update manager's (the updates folder, the downloads folder in it), walked to
// from a root without following a link, made 0700 when missing, and held open from its first
// use on: every later read, write, rename and removal in it is relative to what was opened, so a
// folder swapped for a link while the program runs is not gone through, and a link at any name
// below the root is refused when the folder is first opened.
class held_folder {
public:
    // `below` the root `root` (links at the root and above it followed: the user's base).
    held_folder(std::filesystem::path root, std::filesystem::path below);

    // The program's updates folder, below the user's base data folder ($XDG_DATA_HOME).
    static held_folder program_updates();
    // The program's downloads folder in it.
    static held_folder program_downloads();
    // The folder `folder` by its path alone, the folder above it taken for the root (for a
    // caller that names the folder itself).
    static held_folder by_path(const std::filesystem::path& folder);

    held_folder(held_folder&&) noexcept;
    held_folder& operator=(held_folder&&) noexcept;
    ~held_folder();

    // The folder's path, for log lines.
    const std::filesystem::path& path() const { return path_; }

    // The open folder (made with `create` when missing). 0, or the error number with in
    // `refusal` why, for a log line. The folder stays valid while this object lives.
    [[nodiscard]] int open(bool create, const ombi::platform::open_folder*& out,
                           std::string& refusal);

private:
    std::filesystem::path root_;
    std::filesystem::path below_;
    std::filesystem::path path_;
    std::unique_ptr<std::mutex> mutex_;
    ombi::platform::open_folder folder_;
};

} // namespace ombi::updater
