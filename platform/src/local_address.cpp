#include "local_address.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "ombi/platform/held_folders.h"
#include "ombi/platform/known_folders.h"

namespace fs = std::filesystem;

namespace ombi::platform {

namespace {

// The folders of sockets reached by a descriptor (their paths too long for an address), held
// for the process by name: a client then needs no descriptor beyond its socket's, as one that
// connects by the path does (a process short of descriptors still reaches its peers).
std::mutex& la_held_mutex() {
    static auto* mutex = new std::mutex; // never destroyed: used up to the process's end
    return *mutex;
}

std::map<std::string, std::shared_ptr<const open_folder>>& la_held_folders() {
    static auto* held = new std::map<std::string, std::shared_ptr<const open_folder>>;
    return *held;
}

// The folder `folder` (a root the user or the system gives: a link there is their choice),
// opened the first time and held; opened again only once the one held has no name left
// (removed), when the folders removed meanwhile are let go too. 0 or the error number.
int la_hold_folder(const fs::path& folder, std::shared_ptr<const open_folder>& out) {
    out.reset();
    const std::string key = folder.lexically_normal().string();
    std::lock_guard<std::mutex> lock(la_held_mutex());
    auto& held = la_held_folders();
    if (const auto found = held.find(key);
        found != held.end() && folder_still_named(*found->second)) {
        out = found->second;
        return 0;
    }
    for (auto it = held.begin(); it != held.end();)
        it = folder_still_named(*it->second) ? std::next(it) : held.erase(it);
    open_folder opened;
    if (const int err = open_root_folder(folder, false, opened))
        return err;
    auto shared = std::make_shared<const open_folder>(std::move(opened));
    held[key] = shared;
    out = std::move(shared);
    return 0;
}

std::string la_too_long(const std::string& name) {
    return "the socket name " + name + " is too long (at most " +
           std::to_string(max_local_socket_name) + " bytes)";
}

} // namespace

bool local_socket_name_fits(const std::string& name) {
    return name.size() <= max_local_socket_name;
}

bool local_address::set(const std::string& text) {
    address_ = sockaddr_un{};
    if (text.empty() || text.size() >= sizeof address_.sun_path)
        return false;
    address_.sun_family = AF_UNIX;
    std::memcpy(address_.sun_path, text.c_str(), text.size() + 1);
    return true;
}

bool local_address::in_folder(int folder, const std::string& name, std::string& why) {
    if (folder >= 0 && local_socket_name_fits(name) &&
        set("/proc/self/fd/" + std::to_string(folder) + "/" + name))
        return true;
    why = la_too_long(name);
    return false;
}

int local_address::reach(const fs::path& socket, std::string& why) {
    held_.reset();
    const std::string name = socket.filename().string();
    if (name.empty()) {
        why = "no socket name in " + socket.string();
        return EINVAL;
    }
    // The user's temporary folder is reached as it was opened and held, never again by its path.
    const fs::path in_temp = reach_in_held_temp(socket, held_);
    if (held_) {
        if (set(in_temp.string()))
            return 0;
        why = la_too_long(name);
        return ENAMETOOLONG;
    }
    if (set(socket.string()))
        return 0;
    // A path too long for an address: through the folder held, by the descriptor's short name.
    std::shared_ptr<const open_folder> folder;
    if (const int err = la_hold_folder(socket.parent_path(), folder)) {
        why = "cannot open the folder " + socket.parent_path().string() + ": " + std::strerror(err);
        return err;
    }
    // Checked on what is held, each time: the user's alone.
    struct stat st {};
    if (::fstat(folder->fd(), &st) != 0) {
        const int err = errno;
        why = "cannot inspect the folder " + socket.parent_path().string() + ": " +
              std::strerror(err);
        return err;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        why = "the folder " + socket.parent_path().string() + " is not private to this user";
        return EPERM;
    }
    if (!in_folder(folder->fd(), name, why))
        return ENAMETOOLONG;
    held_ = std::move(folder);
    return 0;
}

} // namespace ombi::platform
