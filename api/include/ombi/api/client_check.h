#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ombi::platform {
class local_stream;
} // namespace ombi::platform

// Which program is at the other end of a local API connection, and whether it was installed
// with this program. There are no signatures to compare on Linux: a client counts as internal
// when its running executable is a root-owned file that nobody else may write, in the
// program's own folder or in a folder the deployment lists, with every folder above it up to
// the root root's and writable by nobody else, and when the program's own executable passes
// the same test.

namespace ombi::api {

// The file a process runs, as the kernel names it and as it is open right now.
struct client_executable {
    std::string path;    // the kernel's name of it ("" when unknown)
    bool opened = false; // whether the running file itself could be looked at
    dev_t device = 0;    // of the running file
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t owner = static_cast<uid_t>(-1);
};

// The executable of a process, read through one open /proc/<pid> folder, so that a pid that
// is reused meanwhile cannot answer for it. `proc_root` is "/proc" outside tests. Empty path
// when the process is gone or cannot be looked at.
client_executable executable_of_process(pid_t pid,
                                        const std::filesystem::path& proc_root = "/proc");
// The executable at the other end of a connected stream (its SO_PEERCRED pid).
client_executable executable_of_peer(const ombi::platform::local_stream& stream);
// The image path of the peer's process; "" when unknown.
std::string client_process_path(const ombi::platform::local_stream& stream);

struct client_check_options {
    uid_t owner = 0; // who must own the files and folders
    // Folders whose programs may connect (the program's own folder and the deployment's
    // "api.trusted_client_folders" outside tests).
    std::vector<std::filesystem::path> trusted_folders;
    // Where the walk up from a program's folder stops (its last folder checked).
    std::filesystem::path walk_stop = "/";
    // The program's own executable; it must pass the same test, else every client fails.
    client_executable own;
};

class client_check {
public:
    explicit client_check(client_check_options options);

    // The process-wide check: root, the program's folder and the deployment's folders, up
    // to "/", the program's own executable (/proc/self/exe). Decided once.
    static const client_check& installed();

    bool own_passes() const { return own_passes_; }
    // Logs "Signature check for %s - PASSED" or "- FAILED" (channel "api", Info).
    bool is_internal(const client_executable& client) const;
    // The same check and line, with the reason a client is refused (this program's own
    // executable failing the check refuses every client).
    std::optional<std::string> checked_refusal(const client_executable& client) const;

    // Why the executable fails the test, or nothing when it passes.
    std::optional<std::string> refusal(const client_executable& exe) const;

private:
    client_check_options options_;
    bool own_passes_ = false;
};

// The deployment file's key of the extra trusted folders (a list of absolute paths).
inline constexpr const char* TRUSTED_CLIENT_FOLDERS_KEY = "api.trusted_client_folders";

// The installed check of a path: the file as it is now (no running process behind it).
bool IsInternalClient(const std::string& path);
bool IsInternalClient(const client_executable& client);

} // namespace ombi::api
