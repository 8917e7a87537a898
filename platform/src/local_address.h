#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

// The addresses of the program's local sockets. A socket is bound through a descriptor of its
// folder ("/proc/self/fd/<n>/<name>"), and reached by its path where that fits an address, else
// through its folder: the user's temporary folder as it is held, any other opened once for the
// purpose and held. So a socket works however deep its folder ($TMPDIR, $XDG_RUNTIME_DIR); only its
// own file name is bounded.

namespace ombi::platform {

// The longest file name a local socket may have: what fits an address behind
// "/proc/self/fd/<n>/" whatever the descriptor's number, so that a name is taken or refused the
// same however deep its folder and however many files the process has open.
constexpr std::size_t max_local_socket_name =
    sizeof(sockaddr_un{}.sun_path) - (sizeof "/proc/self/fd/" - 1) -
    10 /* the digits of the largest descriptor */ - 1 /* "/" */ - 1 /* the closing NUL */;

// Whether `name` is short enough to be a local socket's file name.
bool local_socket_name_fits(const std::string& name);

class local_address {
public:
    // The socket `name` in the open folder `folder`, which must stay open as long as the
    // address is used. False, with `why`, for a name too long for an address.
    bool in_folder(int folder, const std::string& name, std::string& why);
    // The socket at `socket` as a client reaches it: in the user's temporary folder through
    // the folder held; elsewhere by its path when that fits an address (no descriptor needed),
    // else through its folder, opened the first time and held for the process (so that a
    // client needs no descriptor beyond its socket's) and checked to be the user's alone each
    // time. 0, or the error number with `why`.
    int reach(const std::filesystem::path& socket, std::string& why);

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
    socklen_t size() const { return sizeof address_; }

private:
    bool set(const std::string& text);

    sockaddr_un address_{};
    std::shared_ptr<const void> held_; // the folder of a "/proc/self/fd/<n>/" address
};

} // namespace ombi::platform
