#include "local_address.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ombi/platform/known_folders.h"

namespace fs = std::filesystem;

namespace ombi::platform {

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
    why = "the socket name " + name + " is too long (at most " +
          std::to_string(max_local_socket_name) + " bytes)";
    return false;
}

int local_address::reach(const fs::path& socket, std::string& why) {
    held_.reset();
    opened_ = open_folder();
    const std::string name = socket.filename().string();
    if (name.empty()) {
        why = "no socket name in " + socket.string();
        return EINVAL;
    }
    // The user's temporary folder is reached as it was opened and held, never again by its path.
    const fs::path held = reach_in_held_temp(socket, held_);
    if (held_) {
        if (set(held.string()))
            return 0;
        why = "the socket name " + name + " is too long (at most " +
              std::to_string(max_local_socket_name) + " bytes)";
        return ENAMETOOLONG;
    }
    if (set(socket.string()))
        return 0;
    // A path too long for an address: through the folder, by the descriptor's short name. The
    // folder is a root the user or the system gives (a link there is their choice).
    open_folder folder;
    if (const int err = open_root_folder(socket.parent_path(), false, folder)) {
        why = "cannot open the folder " + socket.parent_path().string() + ": " +
              std::strerror(err);
        return err;
    }
    struct stat st {};
    if (::fstat(folder.fd(), &st) != 0) {
        const int err = errno;
        why = "cannot inspect the folder " + socket.parent_path().string() + ": " +
              std::strerror(err);
        return err;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        why = "the folder " + socket.parent_path().string() + " is not private to this user";
        return EPERM;
    }
    if (!in_folder(folder.fd(), name, why))
        return ENAMETOOLONG;
    opened_ = std::move(folder);
    return 0;
}

} // namespace ombi::platform
