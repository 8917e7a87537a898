#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// The sock_diag (inet_diag) request about one TCP connection and the reading of the kernel's
// answer, checked length by length.

namespace ombi::platform::sock_diag {

// One TCP connection as the kernel names it: the socket at `source` connected to `destination`.
struct tcp_query {
    int family = 0; // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> source{};
    std::uint16_t source_port = 0;
    std::array<std::uint8_t, 16> destination{};
    std::uint16_t destination_port = 0;
};

// The query for the socket at source:source_port connected to destination:destination_port;
// nothing when an address is not IPv4 or IPv6 text (or the two are of different families).
// An IPv4-mapped IPv6 address is asked about as IPv4.
std::optional<tcp_query> make_tcp_query(const std::string& source, std::uint16_t source_port,
                                        const std::string& destination,
                                        std::uint16_t destination_port);

// The request datagram: SOCK_DIAG_BY_FAMILY for exactly that connection, in any state.
std::vector<std::uint8_t> request_bytes(const tcp_query& query, std::uint32_t seq);

enum class answer_status {
    found,  // `uid` is the socket owner's
    failed, // the kernel refused, names no such socket, or the answer is malformed (`error`)
    more,   // nothing of this request in the datagram yet
};

// Reads one datagram of the answer to request `seq` sent from the netlink socket of `port`.
// Messages of another sequence number or port are skipped; a socket message must name the
// queried connection.
answer_status read_answer(const std::uint8_t* data, std::size_t size, std::uint32_t seq,
                          std::uint32_t port, const tcp_query& query, uid_t& uid,
                          std::string* error);

// What the answer tells of the socket besides its owner.
struct socket_facts {
    uid_t uid = 0;
    std::uint64_t inode = 0;         // the socket's, as /proc/<pid>/fd names it
    std::uint32_t receive_queue = 0; // bytes that came and its program has not read
};
answer_status read_answer(const std::uint8_t* data, std::size_t size, std::uint32_t seq,
                          std::uint32_t port, const tcp_query& query, socket_facts& facts,
                          std::string* error);

} // namespace ombi::platform::sock_diag
