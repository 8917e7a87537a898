#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>

// Who is at the other end of a TCP connection on this host: the kernel is asked about that
// one connection (sock_diag), not its whole table.

namespace ombi::platform {

// The uid of the program that owns the TCP socket at peer_address:peer_port connected to
// local_address:local_port (IPv4 or IPv6 addresses in text, an IPv4-mapped IPv6 address as
// IPv4). Nothing when an address cannot be read, the kernel names no such connection or its
// answer is malformed; the reason then goes to `why` when given.
std::optional<uid_t> tcp_peer_uid(const std::string& peer_address, std::uint16_t peer_port,
                                  const std::string& local_address, std::uint16_t local_port,
                                  std::string* why = nullptr);

// The same look-up, with what else the kernel says of the peer's socket.
struct tcp_peer_facts {
    uid_t uid = 0;
    std::uint64_t inode = 0;  // of the peer's socket
    std::uint32_t unread = 0; // what came to the peer and its program has not read
};
std::optional<tcp_peer_facts> tcp_peer_facts_of(const std::string& peer_address,
                                                std::uint16_t peer_port,
                                                const std::string& local_address,
                                                std::uint16_t local_port,
                                                std::string* why = nullptr);

// The processes of this user that hold the sockets `inodes` open (for each, the first found);
// a socket no such process holds (inode 0 among them) is not in the answer. This walks every
// process's descriptors in /proc, stopping once all are found: it costs with what the machine
// holds (tens of milliseconds with thousands of processes), so a caller asks for many at once,
// seldom, and off any thread that serves clients.
std::map<std::uint64_t, pid_t> processes_holding_sockets(const std::set<std::uint64_t>& inodes);

// Whether the peer of the connected TCP socket `fd` has ended the connection (sent its end or
// reset it): the socket itself is asked, nothing is read. False when it cannot be told.
bool tcp_peer_has_ended(int fd);

} // namespace ombi::platform
