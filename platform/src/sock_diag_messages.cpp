/*
 * Builds the netlink request that asks the kernel about one TCP connection, and reads the answer.
 * Text addresses become a query, the query becomes the bytes of one message, and each received
 * datagram is then walked until it yields the socket, a failure, or the need for more data. The
 * sequence number put in the request must also be given when reading, because messages with
 * another one are skipped. Sending and receiving are left to the caller.
 */
#include "sock_diag_messages.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace ombi::platform::sock_diag {

namespace {

void diag_fail(std::string* error, const std::string& why) {
    if (error)
        *error = why;
}

// An address in the 16 bytes of IPv6, an IPv4 one mapped (::ffff:a.b.c.d), so that a socket of
// either family compares with a query of the other.
std::array<std::uint8_t, 16> diag_mapped(int family, const std::uint8_t* bytes) {
    std::array<std::uint8_t, 16> out{};
    if (family == AF_INET) {
        out[10] = 0xff;
        out[11] = 0xff;
        std::memcpy(out.data() + 12, bytes, 4);
    } else {
        std::memcpy(out.data(), bytes, 16);
    }
    return out;
}

bool diag_is_mapped_v4(const std::array<std::uint8_t, 16>& a) {
    static const std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(a.data(), prefix, sizeof prefix) == 0;
}

// The family and bytes of an address in text; an IPv4-mapped IPv6 address as IPv4.
std::optional<std::pair<int, std::array<std::uint8_t, 16>>> diag_address(const std::string& text) {
    std::array<std::uint8_t, 16> bytes{};
    if (::inet_pton(AF_INET, text.c_str(), bytes.data()) == 1)
        return std::make_pair(AF_INET, bytes);
    if (::inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1)
        return std::nullopt;
    // Reduced to IPv4 so that ::ffff:a.b.c.d at one end and a.b.c.d at the other count as the same
    // family in make_tcp_query.
    if (diag_is_mapped_v4(bytes)) {
        std::array<std::uint8_t, 16> v4{};
        std::memcpy(v4.data(), bytes.data() + 12, 4);
        return std::make_pair(AF_INET, v4);
    }
    return std::make_pair(AF_INET6, bytes);
}

} // namespace

std::optional<tcp_query> make_tcp_query(const std::string& source, std::uint16_t source_port,
                                        const std::string& destination,
                                        std::uint16_t destination_port) {
    const auto from = diag_address(source);
    const auto to = diag_address(destination);
    // The request has a single family field for both ends, so a mixed pair cannot be asked about.
    if (!from || !to || from->first != to->first)
        return std::nullopt;
    tcp_query q;
    q.family = from->first;
    q.source = from->second;
    q.source_port = source_port;
    q.destination = to->second;
    q.destination_port = destination_port;
    return q;
}

std::vector<std::uint8_t> request_bytes(const tcp_query& query, std::uint32_t seq) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    // The struct is sent byte for byte, so the request must begin right after the 16-byte header;
    // a gap would shift every field the kernel reads.
    static_assert(sizeof message == NLMSG_LENGTH(sizeof(inet_diag_req_v2)), "no padding");
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST; // one socket, not a dump
    message.header.nlmsg_seq = seq;
    inet_diag_req_v2& r = message.request;
    r.sdiag_family = static_cast<std::uint8_t>(query.family);
    r.sdiag_protocol = IPPROTO_TCP;
    // All state bits are set, so the request rules out no TCP state.
    r.idiag_states = ~0u;
    // The query keeps ports in host order; the message carries them in network order.
    r.id.idiag_sport = htons(query.source_port);
    r.id.idiag_dport = htons(query.destination_port);
    // An IPv4 address fills only the first 4 of the 16 bytes; the rest stay zero from the
    // initialisation of `message`.
    const std::size_t width = query.family == AF_INET ? 4 : 16;
    std::memcpy(r.id.idiag_src, query.source.data(), width);
    std::memcpy(r.id.idiag_dst, query.destination.data(), width);
    // With no cookie given, the kernel matches by addresses and ports alone.
    r.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    std::vector<std::uint8_t> out(sizeof message);
    std::memcpy(out.data(), &message, sizeof message);
    return out;
}

// Writes `uid` only when the socket is found; otherwise the caller's value is left as it was.
answer_status read_answer(const std::uint8_t* data, std::size_t size, std::uint32_t seq,
                          std::uint32_t port, const tcp_query& query, uid_t& uid,
                          std::string* error) {
    socket_facts facts;
    const answer_status status = read_answer(data, size, seq, port, query, facts, error);
    if (status == answer_status::found)
        uid = facts.uid;
    return status;
}

// Fills `facts` only on `found`. A datagram that runs out without a verdict, an empty one
// included, gives `more`, so the caller can read on with the same sequence number.
answer_status read_answer(const std::uint8_t* data, std::size_t size, std::uint32_t seq,
                          std::uint32_t port, const tcp_query& query, socket_facts& facts,
                          std::string* error) {
    std::size_t offset = 0;
    while (offset < size) {
        // Each message is copied out before it is read: the datagram has no alignment to
        // rely on.
        if (size - offset < sizeof(nlmsghdr)) {
            diag_fail(error, "an answer that ends inside a message header");
            return answer_status::failed;
        }
        nlmsghdr header;
        std::memcpy(&header, data + offset, sizeof header);
        // The lower bound also keeps the loop moving: a length of 0 would leave `offset` in place
        // for ever. The upper bound keeps the body inside the datagram.
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > size - offset) {
            diag_fail(error, "a message of " + std::to_string(header.nlmsg_len) + " bytes where " +
                                 std::to_string(size - offset) + " are left");
            return answer_status::failed;
        }
        const std::uint8_t* body = data + offset + NLMSG_HDRLEN;
        const std::size_t body_size =
            header.nlmsg_len >= NLMSG_HDRLEN ? header.nlmsg_len - NLMSG_HDRLEN : 0;
        // The next message starts at the aligned length; the last one may lack its padding.
        offset += std::min<std::size_t>(NLMSG_ALIGN(header.nlmsg_len), size - offset);
        // Skips messages that belong to another request or another netlink port, such as a late
        // answer to an earlier query.
        if (header.nlmsg_seq != seq || header.nlmsg_pid != port)
            continue;
        switch (header.nlmsg_type) {
        // The end marker counts as a failure, since a match would have returned before it was
        // reached.
        case NLMSG_DONE:
            diag_fail(error, "the kernel names no such connection");
            return answer_status::failed;
        case NLMSG_ERROR: {
            if (body_size < sizeof(nlmsgerr)) {
                diag_fail(error, "an error message shorter than its header");
                return answer_status::failed;
            }
            nlmsgerr e;
            std::memcpy(&e, body, sizeof e);
            // This leaves only the switch; the loop goes on to the next message, which may hold
            // the socket.
            if (e.error == 0)
                break; // an acknowledgement
            // The kernel sends negated errno values: -2 gives code 2 and its text. Anything
            // outside -4095 to -1 becomes 0 and reads "no reason", which also avoids negating the
            // smallest int.
            const int code = e.error < 0 && e.error > -4096 ? -e.error : 0;
            diag_fail(error, "the kernel refused the request: " +
                                 std::string(code ? std::strerror(code) : "no reason"));
            return answer_status::failed;
        }
        case SOCK_DIAG_BY_FAMILY: {
            if (body_size < sizeof(inet_diag_msg)) {
                diag_fail(error, "a socket message shorter than its header");
                return answer_status::failed;
            }
            inet_diag_msg m;
            std::memcpy(&m, body, sizeof m);
            // Checked before the addresses are read, because diag_mapped treats every family but
            // AF_INET as 16 bytes of IPv6.
            if (m.idiag_family != AF_INET && m.idiag_family != AF_INET6) {
                diag_fail(error, "a socket message of family " + std::to_string(m.idiag_family));
                return answer_status::failed;
            }
            const auto src =
                diag_mapped(m.idiag_family, reinterpret_cast<const std::uint8_t*>(m.id.idiag_src));
            const auto dst =
                diag_mapped(m.idiag_family, reinterpret_cast<const std::uint8_t*>(m.id.idiag_dst));
            // Both sides are compared in mapped form, so an IPv4 query matches a connection held
            // by an IPv6 socket. A listening socket on the same local port has remote port 0, and
            // is turned down when the query names a nonzero one.
            if (ntohs(m.id.idiag_sport) != query.source_port ||
                ntohs(m.id.idiag_dport) != query.destination_port ||
                src != diag_mapped(query.family, query.source.data()) ||
                dst != diag_mapped(query.family, query.destination.data())) {
                diag_fail(error, "the kernel named another connection");
                return answer_status::failed;
            }
            facts.uid = static_cast<uid_t>(m.idiag_uid);
            facts.inode = m.idiag_inode;
            facts.receive_queue = m.idiag_rqueue;
            return answer_status::found;
        }
        default: break;
        }
    }
    return answer_status::more;
}

} // namespace ombi::platform::sock_diag
