#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace ombi::testing {

// The address of the local socket `socket`, reached as the program reaches its own: through a
// descriptor of its folder, held as long as the address ("/proc/self/fd/<n>/<name>"). It fits
// an address however long the folder's path (a TMPDIR such as libpam-tmpdir's /tmp/user/<uid>,
// the test root below it), where the path itself would be cut short or refused. A child forked
// after it was made reaches the socket by the same address; one that changed its user first
// calls prctl(PR_SET_DUMPABLE, 1) to read its own /proc/self/fd again.
class local_socket_address {
public:
    explicit local_socket_address(const std::filesystem::path& socket)
        : folder_(::open(socket.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
        const std::string reached =
            "/proc/self/fd/" + std::to_string(folder_) + "/" + socket.filename().string();
        // A folder that cannot be opened, or a name too long for any address, leaves an address
        // of no family: a bind or connect with it fails (EINVAL, EAFNOSUPPORT).
        if (folder_ >= 0 && reached.size() < sizeof address_.sun_path) {
            address_.sun_family = AF_UNIX;
            std::memcpy(address_.sun_path, reached.c_str(), reached.size() + 1);
        }
    }
    ~local_socket_address() {
        if (folder_ >= 0)
            ::close(folder_);
    }
    local_socket_address(const local_socket_address&) = delete;
    local_socket_address& operator=(const local_socket_address&) = delete;

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
    socklen_t size() const { return sizeof address_; }

private:
    int folder_;
    sockaddr_un address_{AF_UNSPEC, {}};
};

// A new folder of the user's, 0700, made below `base` (which must exist) with a path of at least
// `length` characters: where the sockets of a TMPDIR or an XDG_RUNTIME_DIR that deep live, their
// paths too long for an address. Every folder on the way is made 0700; there is one at least,
// however long `base` is already.
inline std::filesystem::path make_deep_folder(const std::filesystem::path& base,
                                              std::size_t length) {
    std::filesystem::path deep = base;
    for (int step = 0; step == 0 || deep.native().size() < length; ++step) {
        deep /= "deep-folder-" + std::to_string(step);
        std::filesystem::create_directory(deep);
        ::chmod(deep.c_str(), 0700);
    }
    return deep;
}

} // namespace ombi::testing
