#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

// The folders the program keeps its files in. Each function reads the environment on every
// call, so a test (or a user) can move the whole tree by setting the variables below.

namespace ombi::platform {

enum class known_folder {
    local_app_data,    // $XDG_DATA_HOME, default ~/.local/share
    program_data,      // $OMBI_PROGRAM_DATA_DIR, default $XDG_DATA_HOME/ombi-programdata
    program_files,     // $OMBI_PROGRAM_FILES_DIR, default /opt
    program_files_x86, // $OMBI_PROGRAM_FILES_X86_DIR, default /usr/local
    user_temp,         // $OMBI_TEMP_DIR, default a private per-user folder under $TMPDIR or /tmp
    runtime,           // $XDG_RUNTIME_DIR if private, else the user's temporary folder
    config,            // $XDG_CONFIG_HOME, default ~/.config
    executable,        // $OMBI_EXE_DIR, default the folder of /proc/self/exe
};

// Raised when a folder cannot be named or fails its safety checks (for example a temporary
// folder that belongs to someone else or is a symbolic link).
class folder_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The folder for the id; throws folder_error when it cannot be resolved. Only user_temp and
// runtime are created by this call; the others may not exist yet.
std::filesystem::path known_folder_path(known_folder id);

std::filesystem::path local_app_data_dir();
std::filesystem::path program_data_dir();
std::filesystem::path program_files_dir();
std::filesystem::path program_files_x86_dir();
std::filesystem::path config_dir();
std::filesystem::path cache_dir(); // $XDG_CACHE_HOME, default ~/.cache
std::filesystem::path home_dir();

class open_folder;

// The user's private temporary folder: created 0700 when missing; refused (folder_error) when
// it is a symbolic link, not a folder, not owned by the user or open to group or others. It is
// opened once, checked on what was opened, and held for the process: opened again only when the
// variables below name another folder or the one held was removed, never because its name now
// leads elsewhere (open_root_folder of file_io.h hands out the folder held for its name).
// $OMBI_TEMP_DIR, when set, is used as it is (or refused). Otherwise the folder is
// "ombi-<uid>" in $TMPDIR or /tmp; when another user has taken that name (or it fails the
// checks otherwise), the private runtime folder ($XDG_RUNTIME_DIR) stands in, else
// "<cache folder>/ombiquen/tmp". `fallback_note` then tells why (one line for the log; empty
// when the usual folder was used); the form without it logs that line on "platform".
std::filesystem::path user_temp_dir();
std::filesystem::path user_temp_dir(std::string& fallback_note);

// The name to reach the file `file` by: when its folder is the one user_temp_dir() gives
// (compared lexically), the kernel's name of it in the folder held
// ("/proc/self/fd/<n>/<name>", usable while `keep` is kept), for a call that takes a path (a
// socket's address) and needs no descriptor of its own; else `file` itself (a folder the user or
// the system gives, reached by its name).
std::filesystem::path reach_in_held_temp(const std::filesystem::path& file,
                                         std::shared_ptr<const void>& keep);

// When `folder` is the name user_temp_dir() gives (compared lexically), the folder held in `out`:
// 0 or the error number. -1 (nothing opened) for any other folder.
[[nodiscard]] int open_held_user_temp(const std::filesystem::path& folder, open_folder& out);

// Where the local sockets, the named locks and events live: $XDG_RUNTIME_DIR (checked like the
// temporary folder) or, without it or when it fails the checks (logged once on "platform"), the
// user's temporary folder.
std::filesystem::path runtime_dir();

// The running program's file and its folder ($OMBI_EXE_DIR replaces the folder; the file is
// then that folder joined with the real file name).
std::filesystem::path executable_path();
std::filesystem::path executable_dir();
// The file the kernel runs this process from (/proc/self/exe, every link resolved), whatever
// $OMBI_EXE_DIR says. Throws folder_error when it cannot be read.
std::filesystem::path running_executable();

// Where a folder of the program's is walked from (see open_program_folder in file_io.h): `root`
// is the deepest of the bases the user or the system gives ($XDG_DATA_HOME, $XDG_CONFIG_HOME,
// $XDG_CACHE_HOME, $OMBI_PROGRAM_DATA_DIR when set: the default program-data folder is one of the
// program's below $XDG_DATA_HOME), or the user's temporary folder (held: see user_temp_dir), that
// holds `folder` (by name, compared lexically),
// and `below` the rest, whose folders are the program's own. A folder below none of them (one a
// caller names, as tests do) has its parent for the root and its last name below it. False
// (both empty) for an empty folder, or one with no last name.
bool split_at_known_root(const std::filesystem::path& folder, std::filesystem::path& root,
                         std::filesystem::path& below);

} // namespace ombi::platform
