/*
 * Plays the window that gets the updater's result messages: binds a listening socket at the path
 * derived from the window number, then lets one thread accept peers and decode their records into
 * a list guarded by a mutex. Readers get copies of that list through messages(), on which
 * transcript() and wait_for() build. The thread starts only once the socket listens, and the
 * destructor joins it before closing the listener, so serve() keeps a valid descriptor throughout.
 */
#include "support/result_receiver.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "ombi/ferrin/results.h"
#include "ombi/platform/known_folders.h"
#include "ombi/testing/eventually.h"
#include "ombi/testing/local_socket.h"

namespace ferrin_testing {

std::string received_result::text() const {
    // Takes wparam as context in bits 0-15 and progress in 16-23, lparam as result in 0-15 and
    // high in 16-31: id 32771, wparam 0x320005, lparam 0x10002 give "32771 5 50 2 1". Bits above
    // these add the suffix.
    return std::to_string(id) + " " + std::to_string(wparam & 0xffff) + " " +
           std::to_string((wparam >> 16) & 0xff) + " " + std::to_string(lparam & 0xffff) + " " +
           std::to_string((lparam >> 16) & 0xffff) +
           ((wparam >> 24) != 0 || (lparam >> 32) != 0 ? " (high bits set)" : "");
}

result_receiver::result_receiver(std::uint64_t window) {
    path_ = (ombi::platform::runtime_dir() / ferrin::window_name_for(window)).string();
    ::unlink(path_.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    // Through its folder, as the program binds its own: the path may be too long for an address.
    const ombi::testing::local_socket_address address(path_);
    if (fd < 0 || ::bind(fd, address.get(), address.size()) != 0 || ::listen(fd, 16) != 0) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    listener_ = fd;
    thread_ = std::thread([this] { serve(); });
}

result_receiver::~result_receiver() {
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0) {
        ::close(listener_);
        ::unlink(path_.c_str());
    }
}

void result_receiver::serve() {
    std::vector<int> peers;
    while (!stopping_) {
        std::vector<pollfd> fds{{listener_, POLLIN, 0}};
        for (int p : peers)
            fds.push_back({p, POLLIN, 0});
        // The 20 ms timeout bounds how long the destructor waits for stopping_ to be noticed.
        if (::poll(fds.data(), fds.size(), 20) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer >= 0)
                peers.push_back(peer);
        }
        // fds is a snapshot with the listener at 0, so erasing from peers here does not disturb
        // the walk.
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            std::uint8_t record[64];
            const ssize_t n = ::recv(fds[i].fd, record, sizeof record, 0);
            if (n <= 0) {
                ::close(fds[i].fd);
                peers.erase(std::find(peers.begin(), peers.end(), fds[i].fd));
                continue;
            }
            // One recv returns one whole SOCK_SEQPACKET record, so no reassembly is needed; bytes
            // 4 to 7 are not read.
            if (n != 24)
                continue;
            received_result r;
            std::memcpy(&r.id, record, 4);
            std::memcpy(&r.wparam, record + 8, 8);
            std::memcpy(&r.lparam, record + 16, 8);
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.push_back(r);
        }
    }
    for (int p : peers)
        ::close(p);
}

std::vector<received_result> result_receiver::messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

std::string result_receiver::transcript() const {
    std::string out;
    for (const received_result& r : messages())
        out += r.text() + "\n";
    return out;
}

bool result_receiver::wait_for(std::size_t count) const {
    return ombi::testing::eventually([&] { return messages().size() >= count; });
}

} // namespace ferrin_testing
