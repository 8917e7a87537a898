// The owner of a TCP connection's other end, asked of the kernel about that one connection, and
// the reading of its answers, malformed ones included.
#include "sock_diag_messages.h"

#include <ombi/platform/tcp_peer.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ombi/testing/eventually.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

namespace diag = ombi::platform::sock_diag;

// A listening socket on 127.0.0.1 (or ::1) at a port the kernel picks.
struct loopback_listener {
    // Binds and listens at once. A failure does not throw but leaves fd at -1, which the tests
    // check before they go on.
    explicit loopback_listener(int family) : family(family) {
        fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage a{};
        // Port 0 lets the kernel choose. The getsockname below then overwrites the same address
        // with the port it chose.
        socklen_t size = address(a, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), size) != 0 ||
            ::listen(fd, 8) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
            ::close(fd);
            // Keeps the destructor from closing the number a second time, when it may already
            // belong to another descriptor.
            fd = -1;
            return;
        }
        // Stored in host order, because address() converts it with htons again when a client
        // connects.
        port = family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port)
                                 : ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    }
    ~loopback_listener() {
        if (fd >= 0)
            ::close(fd);
    }
    // Fills `a` with the loopback address of the listener's family and returns the size that bind
    // and connect need. The caller passes zeroed storage: the IPv6 flow label and scope id are not
    // set here.
    socklen_t address(sockaddr_storage& a, std::uint16_t p) const {
        if (family == AF_INET) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
            v4->sin_family = AF_INET;
            v4->sin_port = htons(p);
            v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            return sizeof(sockaddr_in);
        }
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(p);
        v6->sin6_addr = in6addr_loopback;
        return sizeof(sockaddr_in6);
    }
    // A client socket connected to it; -1 on failure.
    int connect_client() const {
        // The kernel completes the handshake for a listening socket by itself, so this blocking
        // connect returns before anyone accepts. That is what lets a test connect and then accept
        // on one thread.
        const int c = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage a{};
        const socklen_t size = address(a, port);
        if (c < 0 || ::connect(c, reinterpret_cast<sockaddr*>(&a), size) != 0) {
            ::close(c);
            return -1;
        }
        return c;
    }
    int family;
    int fd = -1;
    std::uint16_t port = 0;
};

// The text form and port of a socket's address, as the websocket server has them.
std::pair<std::string, std::uint16_t> endpoint_of(int fd, bool peer) {
    // Large enough for either family; ss_family tells afterwards which one the kernel wrote.
    sockaddr_storage a{};
    socklen_t size = sizeof a;
    // A socket without such an address gives empty text and port 0. The empty text is no address,
    // so a query made from it is refused.
    if ((peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &size)
              : ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size)) != 0)
        return {"", 0};
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        return {text, ntohs(v4->sin_port)};
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    return {text, ntohs(v6->sin6_port)};
}

// What the server end of a connection asks: the uid behind its peer.
std::optional<uid_t> uid_behind(int server_end, std::string* why) {
    // The peer's address goes first, because the socket asked about is the peer's: its source is
    // our remote address and its destination is our own. Swapped, the question would be about the
    // server end, which in most of these tests has the same owner.
    const auto peer = endpoint_of(server_end, true);
    const auto own = endpoint_of(server_end, false);
    return ombi::platform::tcp_peer_uid(peer.first, peer.second, own.first, own.second, why);
}

TEST(TcpPeer, TheKernelNamesTheOwnerOfTheOtherEnd) {
    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        loopback_listener listener(family);
        if (listener.fd < 0) {
            // A machine may lack IPv6, and that round is then left out; a missing IPv4 loopback
            // fails the test.
            ASSERT_EQ(family, AF_INET6) << "no IPv4 loopback";
            continue; // no IPv6 here
        }
        const int client = listener.connect_client();
        ASSERT_GE(client, 0);
        const int server_end = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(server_end, 0);
        std::string why;
        // This process made both sockets, so the owner is its own user.
        EXPECT_EQ(uid_behind(server_end, &why), ::geteuid()) << why;
        // A connection that does not exist is named by nobody.
        const auto own = endpoint_of(server_end, false);
        const auto peer = endpoint_of(server_end, true);
        // A port next to the peer's, kept in range: 50000 gives 50001, while 65535 + 1 would wrap
        // to 0 in 16 bits and so becomes 1.
        const std::uint16_t other_port = peer.second == 65535 ? 1 : peer.second + 1;
        // Emptied so that a reason found below must come from the next call.
        why.clear();
        EXPECT_EQ(ombi::platform::tcp_peer_uid(peer.first, other_port, own.first, own.second, &why),
                  std::nullopt);
        EXPECT_FALSE(why.empty());
        ::close(server_end);
        ::close(client);
    }
    std::string why;
    // Host names are not resolved; the text has to be a numeric address.
    EXPECT_EQ(ombi::platform::tcp_peer_uid("localhost", 1, "127.0.0.1", 2, &why), std::nullopt);
    EXPECT_NE(why.find("not an IP address"), std::string::npos) << why;
    why.clear();
    // Both addresses are valid, but one connection cannot have ends of two families.
    EXPECT_EQ(ombi::platform::tcp_peer_uid("127.0.0.1", 1, "::1", 2, &why), std::nullopt);
    EXPECT_FALSE(why.empty());
}

// What else the kernel tells of the peer's socket: what it left unread, and which process
// holds it (here this one, then a child that holds a connection of its own).
TEST(TcpPeer, TheUnreadBytesAndTheProcessOfThePeer) {
    loopback_listener listener(AF_INET);
    ASSERT_GE(listener.fd, 0);
    const int client = listener.connect_client();
    ASSERT_GE(client, 0);
    const int server_end = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(server_end, 0);
    const auto peer = endpoint_of(server_end, true);
    const auto own = endpoint_of(server_end, false);
    // Sent from the server end and not read by the client, so the 12 bytes wait in the receive
    // queue of the peer's socket.
    ASSERT_EQ(::send(server_end, "twelve bytes", 12, MSG_NOSIGNAL), 12);
    std::optional<ombi::platform::tcp_peer_facts> facts;
    std::string why;
    // Asks again until the count is right, as delivery may lag behind send. `facts` keeps the last
    // answer, and its inode is used through the rest of the test.
    ASSERT_TRUE(ombi::testing::eventually([&] {
        facts =
            ombi::platform::tcp_peer_facts_of(peer.first, peer.second, own.first, own.second, &why);
        return facts && facts->unread == 12;
    })) << why;
    EXPECT_EQ(facts->uid, ::geteuid());
    // The inode is the link between the two calls: the connection's facts give it, and the search
    // through processes starts from it.
    const std::map<std::uint64_t, pid_t> this_one{{facts->inode, ::getpid()}};
    EXPECT_EQ(ombi::platform::processes_holding_sockets({facts->inode}), this_one);
    char buffer[12];
    // Reading all 12 bytes empties the queue, so the next question must give 0.
    ASSERT_EQ(::recv(client, buffer, sizeof buffer, 0), 12);
    EXPECT_EQ(
        ombi::platform::tcp_peer_facts_of(peer.first, peer.second, own.first, own.second)->unread,
        0u);

    // A connection made by a child is the child's.
    int up[2], down[2]; // the child's word to this process, and back
    // Two pipes, since each carries one direction: `up` says that the child has connected, `down`
    // lets it exit.
    ASSERT_EQ(::pipe(up), 0);
    ASSERT_EQ(::pipe(down), 0);
    // The child inherits the descriptors open here, `client` among them. From now on two processes
    // hold the first socket, and the map below still expects it under this one.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Made after the fork, so this socket is the child's alone. The child must stay alive
        // while it is looked up, hence its blocking read on `down`.
        const int c = listener.connect_client();
        // 1 for a connection, 0 for a failure, which the parent turns into a failed assertion.
        char go = c >= 0 ? 1 : 0;
        (void)!::write(up[1], &go, 1);
        (void)!::read(down[0], &go, 1); // until this process is done
        ::_exit(0);
    }
    char go = 0;
    // Blocks until the child has tried to connect, so the accept below finds the connection
    // already waiting.
    ASSERT_EQ(::read(up[0], &go, 1), 1);
    ASSERT_EQ(go, 1);
    const int child_end = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(child_end, 0);
    const auto child_peer = endpoint_of(child_end, true);
    // `own` still fits: the accepted end of the child's connection has the listener's address and
    // port, like the first one. The two connections differ in the peer's port.
    const auto child_facts = ombi::platform::tcp_peer_facts_of(child_peer.first, child_peer.second,
                                                               own.first, own.second, &why);
    ASSERT_TRUE(child_facts) << why;
    // Both in one look; a socket nobody holds, and inode 0 (an orphaned socket's), are not named.
    const std::map<std::uint64_t, pid_t> both{{facts->inode, ::getpid()},
                                              {child_facts->inode, child}};
    // Four inodes go in and two entries come out: those without a holder are left out of the map,
    // not listed with a process id of 0.
    EXPECT_EQ(ombi::platform::processes_holding_sockets(
                  {facts->inode, child_facts->inode, 0, std::uint64_t{1} << 62}),
              both);
    // Inode 0 on its own gives an empty map.
    EXPECT_TRUE(ombi::platform::processes_holding_sockets({0}).empty());
    (void)!::write(down[1], &go, 1);
    // The byte written above ends the child's read; waiting here collects the child so that it
    // does not stay behind as a zombie.
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {up[0], up[1], down[0], down[1]})
        ::close(fd);
    ::close(child_end);
    ::close(server_end);
    ::close(client);
}

// Whether the peer has ended a connection is told by the socket: a peer that is there, one
// that closed (its end came, whether before or after the accept) and one that reset it.
TEST(TcpPeer, APeerThatEndedItsConnectionIsToldFromTheSocket) {
    loopback_listener listener(AF_INET);
    ASSERT_GE(listener.fd, 0);
    const int there = listener.connect_client();
    ASSERT_GE(there, 0);
    const int there_end = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(there_end, 0);
    // An open connection with nothing to read has not ended: silence and an end must be told
    // apart.
    EXPECT_FALSE(ombi::platform::tcp_peer_has_ended(there_end));
    // Closed before it is accepted: waiting in the backlog, it has already ended.
    const int closed_early = listener.connect_client();
    // The handshake is complete although nobody has accepted, so the close below reaches the
    // queued connection.
    ASSERT_GE(closed_early, 0);
    ::close(closed_early);
    const int closed_end = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(closed_end, 0);
    // Polled, as the end may take a moment to reach this socket.
    EXPECT_TRUE(
        ombi::testing::eventually([&] { return ombi::platform::tcp_peer_has_ended(closed_end); }));
    const int reset = listener.connect_client();
    ASSERT_GE(reset, 0);
    const int reset_end = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(reset_end, 0);
    // Lingering switched on with a time of 0 seconds makes close send a reset in place of the
    // orderly end. It has to be set before the close.
    const linger abort{1, 0};
    ASSERT_EQ(::setsockopt(reset, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    ::close(reset);
    EXPECT_TRUE(
        ombi::testing::eventually([&] { return ombi::platform::tcp_peer_has_ended(reset_end); }));
    // Something sent before the end is still the end.
    EXPECT_FALSE(ombi::platform::tcp_peer_has_ended(there_end));
    // One unread byte lies ahead of the end. Looking at the next byte of the stream would show "x"
    // and not the end, so the answer cannot rest on that alone. The shutdown ends the sending
    // direction while the descriptor `there` stays open.
    ASSERT_EQ(::send(there, "x", 1, MSG_NOSIGNAL), 1);
    ::shutdown(there, SHUT_WR);
    EXPECT_TRUE(
        ombi::testing::eventually([&] { return ombi::platform::tcp_peer_has_ended(there_end); }));
    // A descriptor that is not valid counts as not ended.
    EXPECT_FALSE(ombi::platform::tcp_peer_has_ended(-1));
    // `closed_early` and `reset` are missing here because they were closed above.
    for (int fd : {there, there_end, closed_end, reset_end})
        ::close(fd);
}

// The one case only a second user shows: the owner named is the other program's, not ours.
TEST(TcpPeer, AProgramOfAnotherUserIsNamedAsSuch) {
    // Changing to another user needs root, and with a child of the same user the two owners could
    // not be told apart.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run a child as another user";
    loopback_listener listener(AF_INET);
    ASSERT_GE(listener.fd, 0);
    // Nothing is written to this pipe. The child's read ends when the parent closes the write end,
    // which works because the child first closes its own copy of that end; otherwise the read
    // would wait for ever.
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    // Differs from the 0 this test runs under, so an answer that names this process's user is
    // caught.
    const uid_t nobody = 65534;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only calls that are safe after a fork of a threaded process.
        char done = 0;
        ::close(ready[1]);
        // The group goes first: once the user is no longer root, setgid would be refused.
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(2);
        // The socket is made after the change of user, since the kernel records its owner when it
        // is created. Made earlier, it would belong to root.
        const int c = listener.connect_client();
        if (c < 0)
            ::_exit(3);
        (void)::read(ready[0], &done, 1); // until the parent has asked
        ::_exit(0);
    }
    // Waits for the child's connection, so the child need not report that it is ready.
    const int server_end = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(server_end, 0);
    std::string why;
    EXPECT_EQ(uid_behind(server_end, &why), nobody) << why;
    ::close(ready[1]);
    ::close(ready[0]);
    ::close(server_end);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An exit code of 2 means that the change of user failed, 3 that the connection did.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// ---- the answer ----------------------------------------------------------------------------

std::vector<std::uint8_t> message_bytes(std::uint16_t type, std::uint32_t seq, const void* body,
                                        std::size_t body_size, std::uint32_t pid = 4242,
                                        std::int64_t len_delta = 0) {
    // One netlink message, header and body. By default it is addressed to port id 4242, the one
    // the test passes to read_answer as its own.
    nlmsghdr h{};
    // The length claimed, which `len_delta` can make false while the bytes stay as they are. A
    // socket message has 16 + 72 = 88 bytes: a delta of 8 claims 96, more than are there, and one
    // of -73 claims 15, less than a header.
    h.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(body_size) + len_delta);
    h.nlmsg_type = type;
    h.nlmsg_seq = seq;
    h.nlmsg_pid = pid;
    // Padded with zeros to a multiple of 4, where the next message of a datagram must start. A
    // body of 2 bytes claims 18 and takes up 20.
    std::vector<std::uint8_t> out(NLMSG_SPACE(body_size));
    std::memcpy(out.data(), &h, sizeof h);
    std::memcpy(out.data() + NLMSG_HDRLEN, body, body_size);
    return out;
}

// The answer the kernel would give for `q`, owned by `uid`. Tests copy it and change one field to
// get an answer about some other socket.
inet_diag_msg socket_message(const diag::tcp_query& q, std::uint32_t uid) {
    inet_diag_msg m{};
    m.idiag_family = static_cast<std::uint8_t>(q.family);
    m.id.idiag_sport = htons(q.source_port);
    m.id.idiag_dport = htons(q.destination_port);
    // An IPv4 address takes the first 4 of the 16 bytes; the rest stay zero from the
    // initialisation. The query holds addresses in network order, so they are copied unchanged,
    // unlike the ports.
    const std::size_t width = q.family == AF_INET ? 4 : 16;
    std::memcpy(m.id.idiag_src, q.source.data(), width);
    std::memcpy(m.id.idiag_dst, q.destination.data(), width);
    m.idiag_uid = uid;
    return m;
}

// Puts messages one after the other, as in a single datagram. The parts must already be padded, as
// message_bytes makes them.
std::vector<std::uint8_t> joined(std::vector<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(TcpPeerAnswer, QueriesNameTheConnectionExactly) {
    const auto v4 = diag::make_tcp_query("127.0.0.1", 50000, "127.0.0.1", 19026);
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->family, AF_INET);
    // An IPv4-mapped address is reduced to plain IPv4, so both spellings of a peer give the same
    // query.
    const auto mapped = diag::make_tcp_query("::ffff:127.0.0.1", 50000, "127.0.0.1", 19026);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->family, AF_INET);
    EXPECT_EQ(mapped->source, v4->source);
    EXPECT_EQ(diag::make_tcp_query("::1", 1, "::1", 2)->family, AF_INET6);
    // Mixed families, empty text and a trailing space give no query: the whole text has to be an
    // address.
    EXPECT_FALSE(diag::make_tcp_query("::1", 1, "127.0.0.1", 2));
    EXPECT_FALSE(diag::make_tcp_query("", 1, "127.0.0.1", 2));
    EXPECT_FALSE(diag::make_tcp_query("127.0.0.1 ", 1, "127.0.0.1", 2));

    const auto bytes = diag::request_bytes(*v4, 7);
    // A 16-byte header and a 56-byte request, 72 bytes in all.
    ASSERT_EQ(bytes.size(), NLMSG_LENGTH(sizeof(inet_diag_req_v2)));
    nlmsghdr h;
    // Copied out, not cast, as a byte buffer is not an object of the header's type.
    std::memcpy(&h, bytes.data(), sizeof h);
    EXPECT_EQ(h.nlmsg_type, SOCK_DIAG_BY_FAMILY);
    // Exact equality also rules out the dump flag, with which the kernel would list many sockets
    // in place of this one.
    EXPECT_EQ(h.nlmsg_flags, NLM_F_REQUEST);
    EXPECT_EQ(h.nlmsg_seq, 7u);
    inet_diag_req_v2 r;
    std::memcpy(&r, bytes.data() + NLMSG_HDRLEN, sizeof r);
    EXPECT_EQ(r.sdiag_family, AF_INET);
    EXPECT_EQ(r.sdiag_protocol, IPPROTO_TCP);
    EXPECT_EQ(ntohs(r.id.idiag_sport), 50000);
    EXPECT_EQ(ntohs(r.id.idiag_dport), 19026);
    EXPECT_EQ(r.id.idiag_src[0], htonl(INADDR_LOOPBACK));
    // No cookie is known beforehand. This value tells the kernel to match by addresses and ports
    // without comparing cookies.
    EXPECT_EQ(r.id.idiag_cookie[0], INET_DIAG_NOCOOKIE);
}

TEST(TcpPeerAnswer, MalformedAndForeignAnswersAreRefused) {
    const auto q = *diag::make_tcp_query("127.0.0.1", 50000, "127.0.0.1", 19026);
    const auto q6 = *diag::make_tcp_query("::1", 50000, "::1", 19026);
    // An answer is ours when both this number and the port id 4242 match. Messages with another of
    // either are passed over, not treated as errors.
    const std::uint32_t seq = 5;
    const inet_diag_msg good = socket_message(q, 1000);
    const inet_diag_msg good6 = socket_message(q6, 7);
    inet_diag_msg other_port = good;
    other_port.id.idiag_sport = htons(50001);
    inet_diag_msg other_address = good;
    other_address.id.idiag_dst[0] = htonl(0x7f000002);
    // Each part of the connection's name on its own: a socket that differs in one only is
    // another connection, and its owner is not the peer's.
    inet_diag_msg other_destination_port = good;
    other_destination_port.id.idiag_dport = htons(19027);
    inet_diag_msg other_source = good;
    other_source.id.idiag_src[0] = htonl(0x7f000003);
    inet_diag_msg other_source6 = good6;
    // Changes the last of the 16 bytes, so ::1 becomes ::. A comparison that stopped after the
    // first 4 bytes, enough for IPv4, would miss it.
    reinterpret_cast<std::uint8_t*>(other_source6.id.idiag_src)[15] ^= 1;
    inet_diag_msg unix_family = good;
    unix_family.idiag_family = AF_UNIX;
    // The peer's socket of IPv6 family with IPv4-mapped addresses answers an IPv4 query.
    inet_diag_msg as_v6{};
    {
        // Starts from ::1 and overwrites both addresses afterwards, because make_tcp_query would
        // turn a mapped address into an IPv4 query and the message would lose its IPv6 family.
        const auto mapped = *diag::make_tcp_query("::1", 50000, "::1", 19026);
        as_v6 = socket_message(mapped, 1001);
        std::uint8_t m[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
        std::memcpy(as_v6.id.idiag_src, m, 16);
        std::memcpy(as_v6.id.idiag_dst, m, 16);
    }
    nlmsgerr enoent{};
    // Netlink carries error numbers negated.
    enoent.error = -ENOENT;
    nlmsgerr odd_error{};
    // Positive, so it is not a negated error number, and the reader has to say that no reason was
    // given.
    odd_error.error = 12345;
    // An error number of 0 is an acknowledgement: the reader goes on to the message behind it.
    nlmsgerr ack{};
    const auto answer = message_bytes(SOCK_DIAG_BY_FAMILY, seq, &good, sizeof good);
    // `found` gives an owner, `failed` a reason, and `more` means that nothing for this request
    // has come yet. In the row with another request's answer, that message has number 6 and port
    // 50001: it must be skipped for its number before its connection is compared, or the good
    // answer behind it would be lost.
    const struct {
        const char* name;
        diag::tcp_query query;
        std::vector<std::uint8_t> bytes;
        diag::answer_status status;
        std::optional<uid_t> uid;
        const char* error; // part of the reason
    } rows[] = {
        {"the answer", q, answer, diag::answer_status::found, 1000, nullptr},
        {"an IPv6 answer", q6, message_bytes(SOCK_DIAG_BY_FAMILY, seq, &good6, sizeof good6),
         diag::answer_status::found, 7, nullptr},
        {"an IPv6 socket of an IPv4-mapped peer", q,
         message_bytes(SOCK_DIAG_BY_FAMILY, seq, &as_v6, sizeof as_v6), diag::answer_status::found,
         1001, nullptr},
        {"after another request's answer", q,
         joined(
             {message_bytes(SOCK_DIAG_BY_FAMILY, seq + 1, &other_port, sizeof other_port), answer}),
         diag::answer_status::found, 1000, nullptr},
        {"after an acknowledgement", q,
         joined({message_bytes(NLMSG_ERROR, seq, &ack, sizeof ack), answer}),
         diag::answer_status::found, 1000, nullptr},
        {"the answer without its last padding", q,
         std::vector<std::uint8_t>(answer.begin(),
                                   answer.begin() + NLMSG_LENGTH(sizeof(inet_diag_msg))),
         diag::answer_status::found, 1000, nullptr},
        {"to another netlink socket", q,
         message_bytes(SOCK_DIAG_BY_FAMILY, seq, &good, sizeof good, 4243),
         diag::answer_status::more, std::nullopt, nullptr},
        {"nothing", q, {}, diag::answer_status::more, std::nullopt, nullptr},
        {"no such socket", q, message_bytes(NLMSG_ERROR, seq, &enoent, sizeof enoent),
         diag::answer_status::failed, std::nullopt, "No such file or directory"},
        {"an error without a number", q,
         message_bytes(NLMSG_ERROR, seq, &odd_error, sizeof odd_error), diag::answer_status::failed,
         std::nullopt, "no reason"},
        {"a cut error", q, message_bytes(NLMSG_ERROR, seq, &enoent, 2), diag::answer_status::failed,
         std::nullopt, "shorter than its header"},
        {"the end of a dump", q, message_bytes(NLMSG_DONE, seq, &ack, sizeof ack),
         diag::answer_status::failed, std::nullopt, "no such connection"},
        {"another connection", q,
         message_bytes(SOCK_DIAG_BY_FAMILY, seq, &other_port, sizeof other_port),
         diag::answer_status::failed, std::nullopt, "another connection"},
        {"another address", q,
         message_bytes(SOCK_DIAG_BY_FAMILY, seq, &other_address, sizeof other_address),
         diag::answer_status::failed, std::nullopt, "another connection"},
        {"another destination port", q,
         message_bytes(SOCK_DIAG_BY_FAMILY, seq, &other_destination_port,
                       sizeof other_destination_port),
         diag::answer_status::failed, std::nullopt, "another connection"},
        {"another source address", q,
         message_bytes(SOCK_DIAG_BY_FAMILY, seq, &other_source, sizeof other_source),
         diag::answer_status::failed, std::nullopt, "another connection"},
        {"another IPv6 source address", q6,
         message_bytes(SOCK_DIAG_BY_FAMILY, seq, &other_source6, sizeof other_source6),
         diag::answer_status::failed, std::nullopt, "another connection"},
        {"a family that is not IP", q,
         message_bytes(SOCK_DIAG_BY_FAMILY, seq, &unix_family, sizeof unix_family),
         diag::answer_status::failed, std::nullopt, "family"},
        {"a socket message cut short", q,
         message_bytes(SOCK_DIAG_BY_FAMILY, seq, &good, sizeof good - 4),
         diag::answer_status::failed, std::nullopt, "shorter than its header"},
        {"a length past the datagram", q,
         message_bytes(SOCK_DIAG_BY_FAMILY, seq, &good, sizeof good, 4242, 8),
         diag::answer_status::failed, std::nullopt, "are left"},
        {"a length shorter than a header", q,
         message_bytes(SOCK_DIAG_BY_FAMILY, seq, &good, sizeof good, 4242,
                       -static_cast<std::int64_t>(sizeof good) - 1),
         diag::answer_status::failed, std::nullopt, "are left"},
        {"a datagram that ends inside a header", q,
         std::vector<std::uint8_t>(answer.begin(), answer.begin() + 10),
         diag::answer_status::failed, std::nullopt, "inside a message header"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // None of the expected owners is 0, so an owner that was not filled in shows up as a
        // mismatch.
        uid_t uid = 0;
        std::string error;
        // Reads from memory alone, so malformed answers can be tried without a netlink socket.
        const auto status = diag::read_answer(row.bytes.data(), row.bytes.size(), seq, 4242,
                                              row.query, uid, &error);
        EXPECT_EQ(status, row.status) << error;
        // The owner is compared in the rows that find one; the others make no demand on what `uid`
        // holds.
        if (row.uid) {
            EXPECT_EQ(uid, *row.uid);
        }
        // A part of the reason is enough, which leaves the rest of its wording free to change.
        if (row.error) {
            EXPECT_NE(error.find(row.error), std::string::npos) << error;
        }
    }
}

} // namespace
