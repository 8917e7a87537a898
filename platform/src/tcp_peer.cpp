/*
 * Finds out who is at the other end of a TCP connection on this machine by asking the kernel about
 * the peer's own socket. tcp_peer_facts_of sends one sock_diag request over a fresh netlink socket
 * and reads datagrams until one answers it; tcp_peer_uid keeps only the owner from that. The inode
 * it yields can be given to processes_holding_sockets, which searches /proc for a process with
 * that socket open. tcp_peer_has_ended works apart from these, on a connected descriptor of our
 * own.
 */
#include <ombi/platform/tcp_peer.h>

#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

#include "sock_diag_messages.h"

namespace ombi::platform {

namespace {

void peer_fail(std::string* why, const std::string& text) {
    if (why)
        *why = text;
}

struct diag_socket {
    int fd = -1;
    ~diag_socket() {
        if (fd >= 0)
            ::close(fd);
    }
};

// The kernel answers at once; a wait this long means it will not.
constexpr int ANSWER_WAIT_MS = 1000;
// One answer is one message; a few datagrams of anything else are skipped, no more.
constexpr int MOST_DATAGRAMS = 8;

} // namespace

std::optional<uid_t> tcp_peer_uid(const std::string& peer_address, std::uint16_t peer_port,
                                  const std::string& local_address, std::uint16_t local_port,
                                  std::string* why) {
    const auto facts = tcp_peer_facts_of(peer_address, peer_port, local_address, local_port, why);
    if (!facts)
        return std::nullopt;
    return facts->uid;
}

std::map<std::uint64_t, pid_t> processes_holding_sockets(const std::set<std::uint64_t>& inodes) {
    std::map<std::uint64_t, pid_t> found;
    // Inode 0 names no socket and is not searched for: of {0, 41, 57} two are wanted. Counting it
    // would keep the loop from stopping early.
    std::size_t wanted = inodes.size() - inodes.count(0);
    if (wanted == 0)
        return found;
    DIR* processes = ::opendir("/proc");
    if (!processes)
        return found;
    static const char prefix[] = "socket:[";
    while (found.size() < wanted) {
        const dirent* p = ::readdir(processes);
        if (!p)
            break;
        char* end = nullptr;
        const long pid = std::strtol(p->d_name, &end, 10);
        // Keeps only names that are numbers throughout; "self" gives 0 and is skipped.
        if (pid <= 0 || *end != '\0')
            continue;
        char folder[32];
        std::snprintf(folder, sizeof folder, "/proc/%ld/fd", pid);
        DIR* fds = ::opendir(folder); // another user's is refused
        if (!fds)
            continue;
        while (const dirent* f = ::readdir(fds)) {
            if (f->d_name[0] == '.')
                continue;
            char target[64];
            // One byte is held back because readlink does not terminate what it writes.
            const ssize_t n = ::readlinkat(::dirfd(fds), f->d_name, target, sizeof target - 1);
            // The link reads like "socket:[41]": the prefix is 8 characters, so at least one more
            // must follow. The number then starts at offset 8 and strtoull stops at the bracket.
            if (n <= static_cast<ssize_t>(sizeof prefix - 1) ||
                std::memcmp(target, prefix, sizeof prefix - 1) != 0)
                continue;
            target[n] = '\0';
            const std::uint64_t inode = std::strtoull(target + sizeof prefix - 1, nullptr, 10);
            // emplace keeps the first process found when several share a socket, as after a fork.
            if (inode != 0 && inodes.count(inode) != 0)
                found.emplace(inode, static_cast<pid_t>(pid));
        }
        ::closedir(fds);
    }
    ::closedir(processes);
    return found;
}

bool tcp_peer_has_ended(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    // The kernel may fill in less than the struct this was built with, so the state is used only
    // if the returned size covers it. A failed query counts as not ended.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_state) + sizeof info.tcpi_state)
        return false;
    // Its end came (CLOSE_WAIT), or a reset closed it; past those only our own close.
    return info.tcpi_state == TCP_CLOSE_WAIT || info.tcpi_state == TCP_CLOSE ||
           info.tcpi_state == TCP_LAST_ACK;
}

std::optional<tcp_peer_facts> tcp_peer_facts_of(const std::string& peer_address,
                                                std::uint16_t peer_port,
                                                const std::string& local_address,
                                                std::uint16_t local_port, std::string* why) {
    // The peer's socket: its own end is the peer's address, the other end ours.
    const auto query =
        sock_diag::make_tcp_query(peer_address, peer_port, local_address, local_port);
    if (!query) {
        peer_fail(why, "not an IP address pair: " + peer_address + ", " + local_address);
        return std::nullopt;
    }
    diag_socket s;
    s.fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (s.fd < 0) {
        peer_fail(why, std::string("no sock_diag socket: ") + std::strerror(errno));
        return std::nullopt;
    }
    // Shared by all threads, hence atomic; the number lets read_answer skip messages that belong
    // to another request.
    static std::atomic<std::uint32_t> next_seq{1};
    const std::uint32_t seq = next_seq++;
    const auto request = sock_diag::request_bytes(*query, seq);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do
        sent = ::sendto(s.fd, request.data(), request.size(), 0,
                        reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    while (sent < 0 && errno == EINTR);
    // A request sent in part is as useless as none, so both end here; errno means something only
    // when the call itself failed.
    if (sent != static_cast<ssize_t>(request.size())) {
        peer_fail(why, std::string("the sock_diag request was not sent: ") +
                           (sent < 0 ? std::strerror(errno) : "cut"));
        return std::nullopt;
    }
    // The kernel bound the socket to a port of its choosing when it was first sent on; the
    // answer names that port.
    sockaddr_nl own{};
    socklen_t own_size = sizeof own;
    if (::getsockname(s.fd, reinterpret_cast<sockaddr*>(&own), &own_size) != 0) {
        peer_fail(why, std::string("the sock_diag socket has no port: ") + std::strerror(errno));
        return std::nullopt;
    }
    // An answer is one inet_diag message with no attributes asked for; a larger datagram is
    // read cut and refused.
    alignas(nlmsghdr) std::uint8_t buffer[8192];
    // Each round takes at most one datagram and has its own full wait, so strangers' messages can
    // delay the answer but not hold the loop forever.
    for (int datagram = 0; datagram < MOST_DATAGRAMS; ++datagram) {
        pollfd p{s.fd, POLLIN, 0};
        int ready;
        do
            ready = ::poll(&p, 1, ANSWER_WAIT_MS);
        while (ready < 0 && errno == EINTR);
        if (ready <= 0) {
            peer_fail(why, "no answer from the kernel");
            return std::nullopt;
        }
        sockaddr_nl from{};
        iovec io{buffer, sizeof buffer};
        msghdr header{};
        header.msg_name = &from;
        header.msg_namelen = sizeof from;
        header.msg_iov = &io;
        header.msg_iovlen = 1;
        // Does not block even if the datagram that poll announced is gone; that round is then
        // spent and the next one polls again.
        const ssize_t n = ::recvmsg(s.fd, &header, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            peer_fail(why,
                      std::string("reading the kernel's answer failed: ") + std::strerror(errno));
            return std::nullopt;
        }
        // recvmsg returns only the part that fitted, so the flag is the one sign that the rest was
        // lost.
        if (header.msg_flags & MSG_TRUNC) {
            peer_fail(why, "the kernel's answer is larger than an answer may be");
            return std::nullopt;
        }
        // The kernel sends from port 0, while other processes' netlink sockets have ports of their
        // own.
        if (from.nl_pid != 0)
            continue; // not the kernel's
        sock_diag::socket_facts facts;
        std::string error;
        // `more` leaves only the switch and goes on to the next datagram; the other two results
        // end the search.
        switch (sock_diag::read_answer(buffer, static_cast<std::size_t>(n), seq, own.nl_pid, *query,
                                       facts, &error)) {
        case sock_diag::answer_status::found:
            return tcp_peer_facts{facts.uid, facts.inode, facts.receive_queue};
        case sock_diag::answer_status::failed: peer_fail(why, error); return std::nullopt;
        case sock_diag::answer_status::more: break;
        }
    }
    peer_fail(why, "the kernel's answers name no such connection");
    return std::nullopt;
}

} // namespace ombi::platform
