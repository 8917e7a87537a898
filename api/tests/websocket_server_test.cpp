#include <ombi/api/websocket_server.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <google/protobuf/any.pb.h>

#include <ombi/api/envelope_text.h>
#include <ombi/api/named_pipe_server_endpoint.h>
#include <ombi/platform/accept_backoff.h>
#include <ombi/platform/tcp_peer.h>
#include <ombi/protocol/api.pb.h>
#include <ombi/protocol/integrations.pb.h>
#include <ombi/router/future_result.h>
#include <ombi/router/message_protocol.h>
#include <ombi/testing/descriptor_limit.h>
#include <ombi/testing/eventually.h>
#include <ombi/util/background.h>
#include <ombi/util/dp_queue.h>
#include <ombi/util/feature_flags.h>

#include "support/api_fixture.h"
#include "support/unread_holders.h"
#include "support/ws_client.h"
#include "support/ws_raw_client.h"

namespace ombi::api::testing {
namespace {

using ombi::protocol::integrations::InstanceInfo;
using ombi::router::request;
using ombi::router::request_ptr;
using ombi::testing::eventually;
using ombi::util::feature_flags::features;

constexpr int TEXT = ws_client::TEXT, BINARY = ws_client::BINARY, CLOSE = 8;

Message ws_activation(const std::string& instance) {
    InstanceInfo info;
    info.set_integration_guid("guid");
    info.set_instance_guid(instance);
    info.set_sdk_type(ombi::protocol::integrations::Integration::ACTION);
    Message m = envelope(Message::SET, "/api/v1/integration/activate");
    m.mutable_payload()->PackFrom(info);
    return m;
}

class Websocket : public api_fixture {
protected:
    void SetUp() override {
        api_fixture::SetUp();
        ombi::util::create_background_queue();
        features::create();
        add_standard_endpoint();
        add_endpoint("foreground watcher", [this](test_endpoint& e) {
            e.register_subscription("/plugin_foreground_notifier/notify/activate",
                                    [this](const request_ptr& r) {
                                        ++foreground_broadcasts_;
                                        return r->complete();
                                    });
        });
        port_ = free_port();
    }
    void TearDown() override {
        returns_within("websocket_server::destroy (its stop must end the I/O loop)", STOP_LIMIT,
                       [] { websocket_server::destroy(); });
        features::destroy();
        api_fixture::TearDown();
        ombi::util::destroy_background_queue();
    }
    websocket_server* start(bool restrict_paths = true, websocket_server_options options = {}) {
        start_router();
        auto* server = websocket_server::create(port_, port_, restrict_paths, std::move(options));
        server->start();
        EXPECT_TRUE(server->wait_until_running(std::chrono::seconds(10)));
        return server;
    }
    // A connection past the handshake and its greeting.
    std::unique_ptr<ws_client> open(const std::string& protocol) {
        auto client = std::make_unique<ws_client>(port_, std::vector<std::string>{protocol});
        EXPECT_TRUE(client->wait_open()) << client->refused_status();
        EXPECT_EQ(client->subprotocol(), protocol);
        auto greeting = client->next_message();
        EXPECT_TRUE(greeting.has_value());
        return client;
    }
    static std::string encode(const std::string& protocol, const Message& m) {
        return ombi::router::message_protocol::create(protocol)->serialize(m);
    }
    static Message decode(const std::string& protocol, const std::string& payload) {
        Message m;
        if (protocol == "protobuf")
            EXPECT_TRUE(m.ParseFromString(payload));
        else
            EXPECT_TRUE(ombi::router::message_protocol::create(protocol)->parse(payload, m));
        return m;
    }
    Message exchange(ws_client& client, const std::string& protocol, const Message& m) {
        EXPECT_TRUE(client.send(protocol == "protobuf" ? BINARY : TEXT, encode(protocol, m)));
        auto reply = client.next_message();
        EXPECT_TRUE(reply.has_value());
        if (!reply)
            return Message();
        EXPECT_EQ(reply->opcode, protocol == "protobuf" ? BINARY : TEXT);
        return decode(protocol, reply->payload);
    }

    std::uint16_t port_ = 0;
    // The clock of a test's server: it outlives the server, which goes in TearDown.
    ombi::platform::manual_clock manual_clock_;
    std::atomic<int> foreground_broadcasts_{0};
};

TEST_F(Websocket, HandshakeOriginsAndSubprotocols) {
    start();
    const struct {
        const char* name;
        const char* origin;
        const char* protocols;
        bool debug_flag;
        const char* status;
        const char* selected;
    } rows[] = {
        {"no origin", "", "json", false, "101", "json"},
        {"a local file", "file:///x", "json", false, "101", "json"},
        {"a web page", "http://example.com", "json", false, "403", nullptr},
        {"a web page whose path names a file", "http://evil.example/file://x", "json", false, "403",
         nullptr},
        {"file:// not at the start", "moz-file:///x", "json", false, "403", nullptr},
        {"a web page with the debug flag", "http://example.com", "json", true, "101", "json"},
        // What ordinary browsers send for a page opened from a file, and for a sandboxed frame
        // of any web site: not told apart, so refused unless the debug flag lets every origin in.
        {"a browser's page opened from a file", "null", "json", false, "403", nullptr},
        {"a browser's file page with the debug flag", "null", "json", true, "101", "json"},
        {"protobuf before json", "", "protobuf, json", false, "101", "protobuf"},
        {"no subprotocol", "", "", false, "400", nullptr},
        {"an unknown subprotocol", "", "xml", false, "400", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        features::instance()->set("websocket_debug_enabled", row.debug_flag);
        ws_raw_client client(port_);
        const std::string head = client.handshake(row.origin, row.protocols);
        EXPECT_EQ(head.substr(0, 12), std::string("HTTP/1.1 ") + row.status) << head;
        if (std::string(row.status) == "403") {
            EXPECT_NE(head.find("unable to connect from remote origin"), std::string::npos) << head;
        }
        if (row.selected) {
            EXPECT_NE(head.find(std::string("Sec-WebSocket-Protocol: ") + row.selected),
                      std::string::npos)
                << head;
        }
    }
}

// Any web page can open connections to the server, again and again: the lines its refused
// handshakes cause are bounded, the rest counted, and a connection of this user is still served.
TEST_F(Websocket, RefusedHandshakesWithoutEndDoNotFloodTheLog) {
    ombi::platform::manual_clock& clock = manual_clock_;
    websocket_server_options options;
    options.clock = &clock;
    options.pace.burst = 1000; // the pace is tried on its own
    start(true, options);
    const std::string origin = "http://evil.example/" + std::string(900, 'o');
    const auto log_bytes = [&] {
        std::size_t bytes = 0;
        for (const auto& line : log_->lines())
            bytes += line.message.size();
        return bytes;
    };
    const std::size_t before = log_bytes();
    for (int i = 0; i < 200; ++i) {
        ws_raw_client client(port_);
        ASSERT_EQ(client.handshake(origin, "json").substr(0, 12), "HTTP/1.1 403") << i;
    }
    EXPECT_TRUE(eventually([&] {
        ws_raw_client client(port_);
        return client.handshake("", "json").substr(0, 12) == "HTTP/1.1 101";
    }));
    const std::size_t grown = log_bytes() - before;
    std::size_t refusals = 0;
    for (const auto& line : log_->lines())
        refusals += line.message.find("Unauthorized remote connection") != std::string::npos;
    EXPECT_EQ(refusals, 16u) << "a line for each of the period's first refusals only";
    EXPECT_LT(grown, 40u * 1024) << "200 refusals grew the log by " << grown << " bytes";
    // The next period's first refusal sums up the ones held back.
    clock.advance(std::chrono::seconds(3));
    ws_raw_client late(port_);
    ASSERT_EQ(late.handshake(origin, "json").substr(0, 12), "HTTP/1.1 403");
    EXPECT_TRUE(eventually([&] {
        for (const auto& line : log_->lines())
            if (line.message.find("184 more lines on refused websocket connections were not "
                                  "logged") != std::string::npos)
                return true;
        return false;
    }));
    // And the library's own lines on them.
    EXPECT_TRUE(eventually([&] {
        for (const auto& line : log_->lines())
            if (line.message.find("more lines of the websocket library were not logged") !=
                std::string::npos)
                return true;
        return false;
    }));
}

// What a browser's script sees: the first listed protocol the server knows decides, and a
// list without one is refused.
TEST_F(Websocket, TheFirstKnownSubprotocolIsChosen) {
    start();
    const struct {
        const char* name;
        std::vector<std::string> protocols;
        const char* selected; // nullptr: refused
        int greeting_opcode;
    } rows[] = {
        {"protobuf before json", {"protobuf", "json"}, "protobuf", BINARY},
        {"json before protobuf", {"json", "protobuf"}, "json", TEXT},
        {"json alone", {"json"}, "json", TEXT},
        {"no subprotocol", {}, nullptr, 0},
        {"an unknown subprotocol", {"xml"}, nullptr, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ws_client client(port_, row.protocols);
        if (!row.selected) {
            EXPECT_FALSE(client.wait_open());
            EXPECT_EQ(client.refused_status(), 400);
            continue;
        }
        ASSERT_TRUE(client.wait_open()) << client.refused_status();
        EXPECT_EQ(client.subprotocol(), row.selected);
        auto greeting = client.next_message();
        ASSERT_TRUE(greeting);
        EXPECT_EQ(greeting->opcode, row.greeting_opcode);
        EXPECT_EQ(decode(row.selected, greeting->payload).path(), "/");
    }
}

// A peer that is not this user's is closed at its accept, with no answer: nothing it sends
// is read.
TEST_F(Websocket, APeerOfAnotherUserIsClosedAtItsAccept) {
    websocket_server_options options;
    const struct {
        const char* name;
        std::optional<uid_t> uid;
        const char* head; // of the answer; empty: closed without one
    } rows[] = {
        {"this user", ::geteuid(), "HTTP/1.1 101"},
        {"another user", ::geteuid() + 1, ""},
        {"unknown", std::nullopt, ""},
    };
    std::optional<uid_t> answer;
    options.peer_uid = [&](const std::string&, std::uint16_t, const std::string&, std::uint16_t) {
        return answer;
    };
    start(true, options);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        answer = row.uid;
        ws_raw_client client(port_);
        const std::string head = client.handshake("", "json");
        EXPECT_EQ(head.substr(0, 12), row.head) << head;
        if (*row.head == '\0') {
            EXPECT_TRUE(client.wait_closed());
        }
    }
    EXPECT_EQ(log_->count("Refusing websocket connection of a program of another user.\n"), 2);
}

TEST_F(Websocket, GreetsAndAnswersInTheSelectedEncoding) {
    start();
    for (const char* protocol : {"json", "protobuf"}) {
        SCOPED_TRACE(protocol);
        ws_client client(port_, {protocol}, "file:///page.html");
        ASSERT_TRUE(client.wait_open()) << client.refused_status();
        auto greeting = client.next_message();
        ASSERT_TRUE(greeting);
        EXPECT_EQ(greeting->opcode, std::string(protocol) == "protobuf" ? BINARY : TEXT);
        Message hello = decode(protocol, greeting->payload);
        EXPECT_EQ(hello.verb(), Message::OPTIONS);
        EXPECT_EQ(hello.path(), "/");
        EXPECT_EQ(hello.origin(), "OmbiQuen");
        Message reply = exchange(client, protocol, ws_activation("greeted"));
        EXPECT_EQ(reply.result().code(), ombi::protocol::Result::SUCCESS);
    }
}

TEST_F(Websocket, RestrictedConnectionsReachOnlyTheApiPaths) {
    start(true);
    auto client = open("json");
    Message refused = exchange(*client, "json", envelope(Message::SET, "/devices/list"));
    EXPECT_EQ(refused.path(), "INVALID_MESSAGE_RECEIVED");
    EXPECT_EQ(refused.result().code(), -1);
    Message injected = exchange(*client, "json", ws_activation("a"));
    EXPECT_EQ(injected.path(), "/api/v1/integration/activate");
    EXPECT_EQ(injected.result().code(), ombi::protocol::Result::SUCCESS);
    // Only what starts with "/api/" passes, in that case.
    for (const char* path : {"/api", "/apix/v1", "/API/v1/x", "//api/v1", "/devices/api/v1"}) {
        SCOPED_TRACE(path);
        Message r = exchange(*client, "json", envelope(Message::SET, path));
        EXPECT_EQ(r.path(), "INVALID_MESSAGE_RECEIVED");
        EXPECT_EQ(r.result().code(), -1);
    }
    Message routed = exchange(*client, "json", envelope(Message::SET, "/api/nowhere"));
    EXPECT_EQ(routed.path(), "/api/nowhere");
    EXPECT_EQ(routed.result().code(), ombi::protocol::Result::NO_SUCH_PATH);
}

// A refusal echoes the head of what it refuses, and says that it was cut.
TEST_F(Websocket, ARefusalEchoesOnlyTheHeadOfWhatItRefuses) {
    start(true);
    auto client = open("json");
    const std::size_t limit = MAX_ECHOED_CHARACTERS;
    const struct {
        const char* name;
        std::string sent;
        std::string what;
    } rows[] = {
        {"not json", "{" + std::string(100000, 'x'),
         "{" + std::string(limit - 1, 'x') + "... (cut: 100001 bytes in all)"},
        {"a path pages may not reach",
         encode("json", envelope(Message::SET, std::string(5000, '/'))),
         encode("json", envelope(Message::SET, std::string(5000, '/'))).substr(0, limit) +
             "... (cut: " +
             std::to_string(encode("json", envelope(Message::SET, std::string(5000, '/'))).size()) +
             " bytes in all)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(client->send(TEXT, row.sent));
        auto reply = client->next_message();
        ASSERT_TRUE(reply);
        const Message refused = decode("json", reply->payload);
        EXPECT_EQ(refused.path(), "INVALID_MESSAGE_RECEIVED");
        EXPECT_EQ(refused.result().what(), row.what);
    }
}

// A subscriber that never reads is disconnected once more than the pipe's limit would wait
// unsent for it, instead of the server keeping every broadcast; a reader of the same
// broadcasts gets them all.
TEST_F(Websocket, ASubscriberThatNeverReadsIsClosedAtTheUnsentLimit) {
    start(true);
    auto reader = open("protobuf");
    ASSERT_TRUE(reader->send(BINARY, encode("protobuf", envelope(Message::SUBSCRIBE, "/api/big"))));
    exchange(*reader, "protobuf", ws_activation("sync reader"));
    ws_raw_client silent(port_);
    ASSERT_NE(silent.handshake("", "protobuf").find("101"), std::string::npos);
    ASSERT_TRUE(silent.next_frame()); // the greeting
    ASSERT_TRUE(
        silent.send_frame(BINARY, encode("protobuf", envelope(Message::SUBSCRIBE, "/api/big"))));
    ASSERT_TRUE(silent.send_frame(BINARY, encode("protobuf", ws_activation("sync silent"))));
    ASSERT_TRUE(silent.next_frame()); // the subscription is in before this reply

    ombi::protocol::Result big;
    big.set_what(std::string(256 * 1024, 'b'));
    // 25 MB in all: far more than the sockets' buffers hold (about 4 MB here).
    const std::size_t broadcasts = 96;
    for (std::size_t i = 0; i < broadcasts; ++i)
        ombi::router::broadcast("/api/big", &big);
    for (std::size_t i = 0; i < broadcasts; ++i)
        ASSERT_TRUE(reader->next_message(std::chrono::seconds(30))) << i;
    EXPECT_TRUE(eventually([&] {
        for (const auto& line : log_->lines())
            if (line.message.find("more than 4194304 bytes wait unread") != std::string::npos)
                return true;
        return false;
    }));
    // The silent client finds its connection ended after what the sockets held: far less
    // than was broadcast.
    std::size_t received = 0;
    EXPECT_TRUE(eventually([&] {
        char buffer[65536];
        const ssize_t n = ::recv(silent.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            received += static_cast<std::size_t>(n);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }));
    EXPECT_LT(received, broadcasts * big.what().size() / 2);
    EXPECT_EQ(exchange(*reader, "protobuf", ws_activation("after")).result().code(),
              ombi::protocol::Result::SUCCESS);
}

// The server's end of each connection sends at once: with delayed sending, a second reply
// waits for the client to acknowledge the first.
TEST_F(Websocket, RepliesAreNotHeldForAcknowledgement) {
    start();
    auto client = open("protobuf");
    int served = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in own{}, peer{};
        socklen_t own_size = sizeof own, peer_size = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_size) != 0 ||
            own.sin_family != AF_INET || ntohs(own.sin_port) != port_ ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0)
            continue; // not the server's end of a connection
        int no_delay = 0;
        socklen_t size = sizeof no_delay;
        ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, &size), 0);
        EXPECT_EQ(no_delay, 1);
        ++served;
    }
    EXPECT_EQ(served, 1);
}

// A reply is written on the server's I/O thread as soon as it is completed: it never waits
// behind the router's callback queue, whose workers slow callbacks anywhere in the program may
// all hold.
TEST_F(Websocket, RepliesDoNotWaitForTheRoutersCallbackQueue) {
    start(false);
    auto client = open("protobuf");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    struct release_on_exit {
        std::promise<void>& release;
        ~release_on_exit() { release.set_value(); }
    } releasing{release};
    const std::size_t workers = ombi::util::dp_queue::default_worker_count();
    std::atomic<std::size_t> holding{0};
    for (std::size_t i = 0; i < workers; ++i)
        ombi::router::get_with_callback("/test/echo", [&holding, released](const request_ptr&) {
            ++holding;
            released.wait();
        });
    ASSERT_TRUE(eventually([&] { return holding == workers; }));

    struct row {
        const char* name;
        const char* path;
        ombi::protocol::Result::Code code;
    };
    const row rows[] = {
        {"a handler's reply", "/test/echo", ombi::protocol::Result::SUCCESS},
        {"refused at once", "/test/nowhere", ombi::protocol::Result::NO_SUCH_PATH},
    };
    for (const auto& c : rows) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(
            client->send(BINARY, encode("protobuf", envelope(Message::GET, c.path, c.name))));
        // Milliseconds; the limit only bounds the failure.
        auto reply = client->next_message(std::chrono::seconds(5));
        ASSERT_TRUE(reply.has_value()) << "the reply waited for the router's callback queue";
        const Message m = decode("protobuf", reply->payload);
        EXPECT_EQ(m.msg_id(), c.name);
        EXPECT_EQ(m.result().code(), c.code);
    }
}

// Replies written on the I/O thread keep the limit of what may wait unsent: a client that
// sends requests and never reads their replies gets, while the limit is reached, each reply's
// result alone in its place, so that what the server holds for it stays bounded; once it
// reads, it finds them in order, its connection kept, and nobody else's was touched.
TEST_F(Websocket, ARequesterThatNeverReadsGetsResultsInPlaceOfRepliesPastTheLimit) {
    start(false);
    auto reader = open("protobuf");
    ws_raw_client silent(port_);
    ASSERT_NE(silent.handshake("", "protobuf").find("101"), std::string::npos);
    ASSERT_TRUE(silent.next_frame()); // the greeting
    // Each echoed whole: 1 MiB a reply, 24 MiB in all, far more than the sockets hold.
    const int requests = 24;
    for (int i = 0; i < requests; ++i)
        ASSERT_TRUE(silent.send_frame(
            BINARY,
            encode("protobuf", envelope(Message::GET, "/test/echo",
                                        std::to_string(i % 10) + std::string(1 << 20, 'r')))));
    auto* server = websocket_server::instance();
    EXPECT_TRUE(eventually([&] { return echoed_ == requests; }));
    // The library writes every message queued at once: what it holds is at most the limit
    // queued behind as much again being written, and a reply that went when nothing waited.
    EXPECT_LE(server->unread_bytes(), 2 * MAX_UNREAD_BYTES_PER_CONNECTION + (2u << 20));
    std::size_t whole = 0, results = 0;
    for (int i = 0; i < requests; ++i) {
        SCOPED_TRACE(i);
        auto frame = silent.next_frame(std::chrono::seconds(30));
        ASSERT_TRUE(frame);
        const Message m = decode("protobuf", frame->payload);
        EXPECT_EQ(m.msg_id().substr(0, 1), std::to_string(i % 10));
        if (m.result().code() == ombi::protocol::Result::NOT_READY) {
            ++results;
            EXPECT_LT(m.msg_id().size(), 2048u);
        } else {
            EXPECT_EQ(m.result().code(), ombi::protocol::Result::SUCCESS);
            ++whole;
        }
    }
    EXPECT_GE(whole, 1u);
    EXPECT_GE(results, 1u);
    EXPECT_TRUE(silent.send_frame(BINARY, encode("protobuf", ws_activation("still here"))));
    auto after = silent.next_frame(std::chrono::seconds(30));
    ASSERT_TRUE(after);
    EXPECT_EQ(decode("protobuf", after->payload).result().code(), ombi::protocol::Result::SUCCESS);
    EXPECT_EQ(exchange(*reader, "protobuf", envelope(Message::GET, "/test/echo", "after")).msg_id(),
              "after");
    EXPECT_TRUE(eventually([&] { return server->unread_bytes() == 0; }));
}

// A client that reads gets each reply whole, however large up to the message limit; one larger
// than a message may be is answered with its result alone, and the client stays.
TEST_F(Websocket, AReaderGetsItsReplyUpToTheMessageLimit) {
    start(false);
    auto asker = open("protobuf");
    const struct {
        const char* name;
        std::size_t size; // of the echoed id
        ombi::protocol::Result::Code code;
    } rows[] = {
        {"4.5 MB", 4500000, ombi::protocol::Result::SUCCESS},
        {"8 MB", 8000000, ombi::protocol::Result::SUCCESS},
        // The request fits a message, its reply (with the origin and result) does not.
        {"over the message limit", MAX_MESSAGE_BYTES - 20, ombi::protocol::Result::FAULTED},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(asker->send(BINARY, encode("protobuf", envelope(Message::GET, "/test/echo",
                                                                    std::string(row.size, 'm')))));
        auto reply = asker->next_message(std::chrono::seconds(60));
        ASSERT_TRUE(reply) << "no reply";
        const Message m = decode("protobuf", reply->payload);
        EXPECT_EQ(m.result().code(), row.code) << m.result().what();
        if (row.code == ombi::protocol::Result::SUCCESS)
            EXPECT_EQ(m.msg_id().size(), row.size);
        else
            EXPECT_EQ(m.msg_id().rfind(std::string(1024, 'm'), 0), 0u);
    }
    EXPECT_EQ(exchange(*asker, "protobuf", ws_activation("after")).result().code(),
              ombi::protocol::Result::SUCCESS);
    for (const auto& line : log_->lines())
        EXPECT_EQ(line.message.find("wait unread"), std::string::npos) << line.message;
}

// What waits unsent for clients that never read is bounded for all connections together: past
// the limit the connection holding the most is closed, with a line, and a reader is served on.
TEST_F(Websocket, UnreadRepliesAreBoundedAcrossConnections) {
    websocket_server_options options;
    options.max_unread_bytes = 3u << 20;
    auto* server = start(false, options);
    auto reader = open("protobuf");
    std::vector<std::unique_ptr<ws_raw_client>> silent;
    for (int i = 0; i < 4; ++i) {
        silent.push_back(std::make_unique<ws_raw_client>(port_));
        // A fixed receive buffer: the kernel would otherwise take tens of MB for a peer that
        // never reads before anything waits in the server.
        const int size = 64 * 1024;
        ASSERT_EQ(::setsockopt(silent.back()->fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size), 0);
        ASSERT_NE(silent.back()->handshake("", "protobuf").find("101"), std::string::npos);
    }
    // Each asks for replies of 1 MiB and reads nothing: the sockets take a few MB, the rest
    // waits in the server, up to the limit of one connection each.
    const std::string request =
        encode("protobuf", envelope(Message::GET, "/test/echo", std::string(1 << 20, 'u')));
    for (int round = 0; round < 24; ++round)
        for (auto& c : silent)
            c->send_frame(BINARY, request);
    EXPECT_TRUE(eventually([&] {
        for (const auto& line : log_->lines())
            if (line.message.find("bytes waiting unread, and the connections may hold 3145728 in "
                                  "all.") != std::string::npos)
                return true;
        return false;
    }));
    EXPECT_LE(server->unread_bytes(), options.max_unread_bytes);
    std::size_t closed = 0;
    for (auto& c : silent)
        closed += c->wait_closed(std::chrono::milliseconds(500));
    EXPECT_GE(closed, 1u);
    EXPECT_EQ(exchange(*reader, "protobuf", envelope(Message::GET, "/test/echo", "after")).msg_id(),
              "after");
    silent.clear();
    EXPECT_TRUE(eventually([&] { return server->unread_bytes() == 0; }));
}

// Connections of another process that each hold a message they never read give way, over the
// limit of all, before clients that read, however much those are sent: a subscriber's 8 MB
// broadcasts and a sender's 8 MB replies come whole, and so does each next one.
TEST_F(Websocket, OverTheUnreadLimitThoseThatNeverReadGiveWayToReaders) {
    // A line with each message's text, cut, is most of the test's cost in a sanitized build.
    log_.reset();
    add_endpoint("large replies", unread_holders::large_replies());
    auto* server = start(false);
    using holding = unread_holders::holding;
    const struct {
        const char* name;
        std::size_t holders; // 17 of 3.9 MB fit under the limit, 31 do not
        holding what;
    } rows[] = {
        {"17 holding a broadcast", 17, holding::broadcast},
        {"31 holding a broadcast", 31, holding::broadcast},
        {"17 holding a reply", 17, holding::reply},
        {"31 holding a reply", 31, holding::reply},
    };
    constexpr std::size_t BIG = 8000000;
    constexpr int ROUNDS = 2;
    ombi::protocol::Result big;
    big.set_what(std::string(BIG, 'b'));
    ombi::protocol::Result held;
    held.set_what(std::string(unread_holders::HELD_BYTES, 'h'));
    int row_number = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        {
            // A filler reply each first: it goes into the socket, whose send buffer the kernel
            // lets grow to 4 MiB (net.ipv4.tcp_wmem), wholly for most; what comes next waits
            // here.
            unread_holders holders(unread_holders::server::websocket, std::to_string(port_),
                                   row.holders, row.what, true,
                                   root_->temp() / ("holders " + std::to_string(row_number++)));
            ASSERT_TRUE(holders.wait_ready());
            // Opened once the child runs: it would hold them too (the library's sockets are
            // inherited), and a peer's process is looked up when a decision needs it.
            auto subscriber = open("protobuf");
            ASSERT_TRUE(subscriber->send(
                BINARY, encode("protobuf", envelope(Message::SUBSCRIBE, "/test/big"))));
            ASSERT_EQ(exchange(*subscriber, "protobuf", envelope(Message::GET, "/test/echo", "in"))
                          .msg_id(),
                      "in");
            auto sender = open("protobuf");
            ASSERT_TRUE(eventually([&] { return server->unread_bytes() <= (16u << 20); },
                                   std::chrono::seconds(30)))
                << server->unread_bytes() << " bytes wait: the sockets take less than a message";
            if (row.what == holding::broadcast)
                ombi::router::broadcast(unread_holders::HOLD_PATH, &held);
            else
                holders.ask();
            ASSERT_TRUE(holders.wait_holding());
            // Near the limit before any reader is sent anything: 16 hold 3.5 MB at least.
            ASSERT_TRUE(eventually([&] { return server->unread_bytes() >= 16 * 3500000u; },
                                   std::chrono::seconds(120)))
                << server->unread_bytes();
            for (int round = 0; round < ROUNDS; ++round) {
                SCOPED_TRACE(round);
                ombi::router::broadcast("/test/big", &big);
                const std::string id = std::to_string(round) + std::string(BIG, 'm');
                ASSERT_TRUE(sender->send(
                    BINARY, encode("protobuf", envelope(Message::GET, "/test/echo", id))));
                // Generous: a sanitizer build takes seconds over a message this size.
                const auto news = subscriber->next_message(std::chrono::seconds(60));
                ASSERT_TRUE(news) << "no broadcast";
                Message m = decode("protobuf", news->payload);
                ombi::protocol::Result what;
                ASSERT_TRUE(m.payload().UnpackTo(&what));
                EXPECT_EQ(what.what().size(), BIG);
                const auto reply = sender->next_message(std::chrono::seconds(60));
                ASSERT_TRUE(reply) << "no reply";
                m = decode("protobuf", reply->payload);
                EXPECT_EQ(m.result().code(), ombi::protocol::Result::SUCCESS) << m.result().what();
                EXPECT_EQ(m.msg_id(), id);
            }
            EXPECT_FALSE(subscriber->wait_closed(std::chrono::milliseconds(0)));
            EXPECT_FALSE(sender->wait_closed(std::chrono::milliseconds(0)));
            EXPECT_LE(server->unread_bytes(), MAX_UNREAD_BYTES);
        }
        EXPECT_TRUE(
            eventually([&] { return server->unread_bytes() == 0; }, std::chrono::seconds(30)))
            << server->unread_bytes();
    }
}

TEST_F(Websocket, AnSdkInvokeSubscriptionBringsThePluginForward) {
    start(false);
    auto client = open("json");
    const struct {
        const char* path;
        int broadcasts_after;
    } rows[] = {
        {"/api/v1/integration/sdk/some_sdk/action/invoke", 1},
        {"/behind/api/v1/integration/sdk/some_sdk/action/invoke", 1},
        {"/api/v1/integration/sdk/some_sdk/other", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        ASSERT_TRUE(client->send(TEXT, encode("json", envelope(Message::SUBSCRIBE, row.path))));
        // Everything sent before the marker has been handled once its reply is in.
        exchange(*client, "json", envelope(Message::GET, "/test/echo"));
        EXPECT_TRUE(eventually([&] { return foreground_broadcasts_ >= row.broadcasts_after; }));
        EXPECT_EQ(foreground_broadcasts_, row.broadcasts_after);
    }
}

TEST_F(Websocket, BroadcastsReachSubscribers) {
    start(true);
    auto client = open("protobuf");
    ASSERT_TRUE(
        client->send(BINARY, encode("protobuf", envelope(Message::SUBSCRIBE, "/api/news"))));
    exchange(*client, "protobuf", ws_activation("sync"));
    ombi::router::broadcast("/api/news", nullptr);
    auto frame = client->next_message();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->opcode, BINARY);
    EXPECT_EQ(decode("protobuf", frame->payload).path(), "/api/news");
}

TEST_F(Websocket, EveryActivationIsDeactivatedInOrderOnClose) {
    start(true);
    {
        auto client = open("json");
        for (const char* instance : {"one", "two"})
            EXPECT_EQ(exchange(*client, "json", ws_activation(instance)).result().code(),
                      ombi::protocol::Result::SUCCESS);
        Message not_kept = ws_activation("three");
        InstanceInfo info;
        info.set_integration_identifier("by identifier");
        info.set_instance_guid("three");
        info.set_sdk_type(ombi::protocol::integrations::Integration::ACTION);
        not_kept.mutable_payload()->PackFrom(info);
        exchange(*client, "json", not_kept);
    }
    ASSERT_TRUE(eventually([&] { return integrations_.snapshot().size() == 5; }));
    EXPECT_EQ(integrations_.snapshot(),
              (std::vector<std::string>{"activate one", "activate two", "activate three",
                                        "deactivate one", "deactivate two"}));
}

// A closed connection's subscriptions go with it: a later broadcast is forwarded to the one
// left, not to the closed one as well.
TEST_F(Websocket, AClosedConnectionsSubscriptionsGoWithIt) {
    start(false);
    auto stays = open("json");
    ASSERT_TRUE(stays->send(TEXT, encode("json", envelope(Message::SUBSCRIBE, "/api/news"))));
    exchange(*stays, "json", envelope(Message::GET, "/test/echo"));
    {
        auto goes = open("json");
        for (const char* path : {"/api/news", "/api/only_mine"})
            ASSERT_TRUE(goes->send(TEXT, encode("json", envelope(Message::SUBSCRIBE, path))));
        // Its activation's end shows that the server has handled the close.
        exchange(*goes, "json", ws_activation("goes"));
    }
    ASSERT_TRUE(eventually([&] { return integrations_.snapshot().size() == 2; }));
    const auto forwarded = [&](const std::string& path) {
        int n = 0;
        for (const auto& line : log_->lines())
            n += line.message == "forwarding BROADCAST on " + path + ".\n";
        return n;
    };
    const auto completed = [&] {
        for (const auto& line : log_->lines())
            if (line.message.rfind("subscriptions::on_router_event completing", 0) == 0)
                return true;
        return false;
    };
    log_->clear();
    ombi::router::broadcast("/api/news", nullptr);
    auto frame = stays->next_message();
    ASSERT_TRUE(frame);
    EXPECT_EQ(decode("json", frame->payload).path(), "/api/news");
    ASSERT_TRUE(eventually(completed));
    EXPECT_EQ(forwarded("/api/news"), 1);
    log_->clear();
    ombi::router::broadcast("/api/only_mine", nullptr);
    ombi::router::broadcast("/api/news", nullptr);
    frame = stays->next_message();
    ASSERT_TRUE(frame);
    ASSERT_TRUE(eventually(completed));
    EXPECT_EQ(forwarded("/api/only_mine"), 0);
}

TEST_F(Websocket, AWholeMessageOverTheLimitEndsOnlyItsConnection) {
    start(false);
    auto client = open("json");
    // One byte over the server's limit (the pipe's), sent whole as a page's script would.
    ASSERT_TRUE(client->send(TEXT, std::string(MAX_MESSAGE_BYTES + 1, 'x')));
    const auto code = client->wait_closed(std::chrono::seconds(20));
    ASSERT_TRUE(code.has_value());
    // The server sends 1009 and drops the connection at once with the rest unread; the
    // client's write can fail on that reset before it has read the close frame, and it then
    // reports 1006. The exact code is checked below, with only the frame's header sent.
    EXPECT_TRUE(*code == 1009 || *code == 1006) << *code;
    EXPECT_TRUE(eventually([&] {
        for (const auto& line : log_->lines())
            if (line.message.find("A message was too large") != std::string::npos)
                return true;
        return false;
    }));
    auto next = open("json");
    EXPECT_EQ(exchange(*next, "json", ws_activation("after")).result().code(),
              ombi::protocol::Result::SUCCESS);
}

// The frame's header is written by hand so that only its announced length is sent.
TEST_F(Websocket, AMessageOverTheLimitClosesWith1009) {
    start(false);
    ws_raw_client client(port_);
    ASSERT_NE(client.handshake("", "json").find("101"), std::string::npos);
    ASSERT_TRUE(client.next_frame()); // the greeting
    // The announced length decides: the server closes before the rest comes.
    std::string header("\x81\xff\0\0\0\0\x02\0\0\x01\x12\x34\x56\x78", 14);
    ASSERT_EQ(MAX_MESSAGE_BYTES + 1, 0x02000001u);
    ASSERT_TRUE(client.write(header + std::string(1000, 'x')));
    std::optional<ws_raw_client::frame> frame;
    do
        frame = client.next_frame();
    while (frame && frame->opcode != CLOSE);
    ASSERT_TRUE(frame);
    ASSERT_GE(frame->payload.size(), 2u);
    const int code = (static_cast<unsigned char>(frame->payload[0]) << 8) |
                     static_cast<unsigned char>(frame->payload[1]);
    EXPECT_EQ(code, 1009);
}

// Connections count from their accept on, once their peer is known. With every slot held by
// an established connection a new one still gets in: one that never reads gives way, not a
// reader subscribed to broadcasts, which hears them on.
TEST_F(Websocket, PastTheLimitAnEstablishedConnectionThatNeverReadsGivesWay) {
    websocket_server_options options;
    options.max_connections = 3;
    std::atomic<int> lookups{0};
    options.peer_uid = [&](const std::string&, std::uint16_t, const std::string&, std::uint16_t) {
        ++lookups;
        return std::optional<uid_t>(::geteuid());
    };
    start(true, options);
    auto reader = open("json");
    ASSERT_TRUE(reader->send(TEXT, encode("json", envelope(Message::SUBSCRIBE, "/api/news"))));
    exchange(*reader, "json", ws_activation("subscribed"));
    // They send their handshake and never read, not even its answer.
    const std::string request = ws_raw_client::handshake_request(port_, "", "json");
    std::vector<std::unique_ptr<ws_raw_client>> silent;
    for (int i = 0; i < 2; ++i) {
        silent.push_back(std::make_unique<ws_raw_client>(port_));
        ASSERT_TRUE(silent.back()->write(request));
    }
    EXPECT_TRUE(eventually([&] { return lookups == 3; }));
    std::vector<std::unique_ptr<ws_client>> newcomers;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        newcomers.push_back(open("json"));
        EXPECT_EQ(exchange(*newcomers.back(), "json", ws_activation("new")).result().code(),
                  ombi::protocol::Result::SUCCESS);
        EXPECT_TRUE(silent[static_cast<std::size_t>(i)]->wait_closed(std::chrono::seconds(3)));
    }
    EXPECT_EQ(lookups, 5) << "each peer is looked up at its accept";
    ombi::protocol::Result news;
    news.set_what("news");
    ombi::router::broadcast("/api/news", &news);
    auto heard = reader->next_message();
    ASSERT_TRUE(heard);
    EXPECT_EQ(decode("json", heard->payload).path(), "/api/news");
    std::size_t lines = 0;
    for (const auto& line : log_->lines())
        lines += line.message.find("3 connections are open, the most served at once, and a new "
                                   "one takes its place.") != std::string::npos;
    EXPECT_EQ(lines, 2u);
}

// Whether a handshake from a child process gets 101: its exit status (0 yes, 1 no, 2 could
// not connect).
int ws_handshake_in_another_process(std::uint16_t port, const std::string& request) {
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // Only calls that are safe after a fork of a threaded process.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(2);
        if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
            ::_exit(2);
        static char got[12];
        std::size_t have = 0;
        for (int waits = 0; waits < 300 && have < sizeof got; ++waits) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = ::read(fd, got + have, sizeof got - have);
            if (n <= 0)
                ::_exit(1);
            have += static_cast<std::size_t>(n);
        }
        ::_exit(have == sizeof got && std::memcmp(got, "HTTP/1.1 101", sizeof got) == 0 ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// One program gets its share of the connections (its next handshake is refused, 503) and
// another program still gets in, also with every slot held.
TEST_F(Websocket, OneProgramGetsItsShareAndAnotherStillGetsIn) {
    websocket_server_options options;
    options.max_connections = 3;
    options.max_connections_per_process = 3;
    start(true, options);
    std::vector<std::unique_ptr<ws_raw_client>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<ws_raw_client>(port_));
        ASSERT_EQ(held.back()->handshake("", "json").substr(0, 12), "HTTP/1.1 101");
    }
    // This process has its share: its next is refused, and nothing gives way to it.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ws_raw_client refused(port_);
        const std::string head = refused.handshake("", "json");
        EXPECT_EQ(head.substr(0, 12), "HTTP/1.1 503") << head;
    }
    EXPECT_EQ(log_->count("Refusing websocket connections of process " +
                          std::to_string(::getpid()) +
                          ": it has 3 open, the most one process may have.\n"),
              1);
    for (auto& c : held)
        EXPECT_FALSE(c->wait_closed(std::chrono::milliseconds(50)));
    // Another program gets in, in place of one of this process's.
    EXPECT_EQ(
        ws_handshake_in_another_process(port_, ws_raw_client::handshake_request(port_, "", "json")),
        0);
    EXPECT_TRUE(eventually([&] {
        return std::count_if(held.begin(), held.end(), [](const auto& c) {
                   return c->wait_closed(std::chrono::milliseconds(10));
               }) == 1;
    }));
}

// At the limit a new connection takes the slot of the one longest in its handshake, which is
// closed; one still in its handshake but newer, and the established ones, are served on. With
// every slot held by an established connection, one of them gives way: one that never reads,
// and of those the one idle the longest; newer ones still in their handshake give way to each
// other first.
TEST_F(Websocket, AtTheLimitTheConnectionLongestInItsHandshakeGivesWay) {
    websocket_server_options options;
    options.max_connections = 3;
    start(true, options);
    auto established = open("json");
    const std::string request = ws_raw_client::handshake_request(port_, "", "json");
    std::vector<std::unique_ptr<ws_raw_client>> dribblers;
    for (int i = 0; i < 2; ++i) {
        dribblers.push_back(std::make_unique<ws_raw_client>(port_));
        ASSERT_TRUE(dribblers.back()->write(request.substr(0, 20)));
    }
    // Accepted after them (in order), it finds the limit reached.
    ws_raw_client newer(port_);
    EXPECT_EQ(newer.handshake("", "json").substr(0, 12), "HTTP/1.1 101");
    // Closed at once, well before the library's 5 s handshake limit.
    EXPECT_TRUE(dribblers[0]->wait_closed(std::chrono::seconds(3)));
    ASSERT_TRUE(dribblers[1]->write(request.substr(20)));
    EXPECT_EQ(dribblers[1]->response_head().substr(0, 12), "HTTP/1.1 101");
    EXPECT_EQ(exchange(*established, "json", ws_activation("first")).result().code(),
              ombi::protocol::Result::SUCCESS);
    // Whether a peer leaves what it was sent unread is what the kernel holds for it, and a
    // client's read of its 101 may or may not have taken the greeting behind it: `newer` reads
    // its greeting, and `dribblers[1]` is sent a reply it leaves unread, before the next ones come.
    ASSERT_TRUE(newer.next_frame());
    ASSERT_TRUE(dribblers[1]->send_frame(TEXT, encode("json", ws_activation("dribbler"))));
    ASSERT_TRUE(eventually([&] {
        int unread = 0;
        return ::ioctl(dribblers[1]->fd(), FIONREAD, &unread) == 0 && unread > 0;
    }));

    // Three established: the first silent one takes the place of the one that never read
    // (though it was active last); each silent one after it, of the one before it.
    std::vector<std::unique_ptr<ws_raw_client>> silent;
    for (int i = 0; i < 5; ++i)
        silent.push_back(std::make_unique<ws_raw_client>(port_));
    ws_raw_client last(port_);
    EXPECT_EQ(last.handshake("", "json").substr(0, 12), "HTTP/1.1 101");
    EXPECT_TRUE(dribblers[1]->wait_closed(std::chrono::seconds(3)));
    for (auto& c : silent)
        EXPECT_TRUE(c->wait_closed(std::chrono::seconds(3)));
    EXPECT_EQ(exchange(*established, "json", ws_activation("second")).result().code(),
              ombi::protocol::Result::SUCCESS);
    EXPECT_TRUE(newer.send_frame(TEXT, encode("json", ws_activation("newer"))));
    auto reply = newer.next_frame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(decode("json", reply->payload).result().code(), ombi::protocol::Result::SUCCESS);
    EXPECT_EQ(log_->count("Refusing websocket connections: 3 connections are open, the most "
                          "served at once.\n"),
              0);
}

// Connections of other users are closed at their accept: they hold no slot and take no turn
// of the pace. Past the pace's burst of them, and far past the limit, with the server's clock
// standing, this user's connections are still accepted at once and served.
TEST_F(Websocket, OtherUsersConnectionsAreNeitherCountedNorPaced) {
    const ombi::platform::accept_pace pace;
    ombi::platform::manual_clock& clock = manual_clock_;
    start_router();
    websocket_server_options options;
    options.clock = &clock;
    options.max_connections = 2;
    std::atomic<bool> other{true};
    std::atomic<int> lookups{0};
    options.peer_uid = [&](const std::string&, std::uint16_t, const std::string&, std::uint16_t) {
        ++lookups;
        return std::optional<uid_t>(other ? ::geteuid() + 1 : ::geteuid());
    };
    auto* server = websocket_server::create(port_, port_, true, options);
    server->start();
    ASSERT_TRUE(eventually([&] { return server->port() == port_; }));
    const std::size_t others = pace.burst + 50;
    std::vector<std::unique_ptr<ws_raw_client>> held;
    for (std::size_t i = 0; i < others; ++i)
        held.push_back(std::make_unique<ws_raw_client>(port_));
    // They never send: only the server ends them. After a first that is not ended, the rest
    // are not waited for.
    std::size_t closed = 0;
    while (closed < others && held[closed]->wait_closed())
        ++closed;
    EXPECT_EQ(closed, others);
    other = false;
    std::vector<std::unique_ptr<ws_client>> served;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        served.push_back(open("json"));
        EXPECT_EQ(exchange(*served.back(), "json", ws_activation("mine")).result().code(),
                  ombi::protocol::Result::SUCCESS);
    }
    EXPECT_EQ(lookups, static_cast<int>(others) + 2);
    // The lines on them are bounded (the clock stands: one period's worth).
    EXPECT_EQ(log_->count("Refusing websocket connection of a program of another user.\n"),
              REFUSAL_LINES_PER_PERIOD);
    EXPECT_EQ(log_->count("Refusing websocket connections: 2 connections are open, the most "
                          "served at once.\n"),
              0);
}

// 300 handshakes of this user that never end, more than the limit: the oldest give way to the
// newer ones in turn, a new client is served within 1.5 s, and every dribbler is closed by the
// library's handshake limit (5 s from its accept), within 7 s of the last accept. The pace is
// on a clock of the test's, moved so that all are accepted at once: on the real clock 300 at
// once wait up to 2 s for it. None of this needs a peer's process: one in its handshake gives
// way whoever holds it, and no walk of /proc (a second and more on a loaded machine) comes
// before the new client's turn.
TEST_F(Websocket, DribblersPastTheLimitGiveWayOldestFirstAndAllEndWithTheHandshakeLimit) {
    ombi::platform::manual_clock& clock = manual_clock_;
    websocket_server_options options;
    options.clock = &clock;
    options.max_connections_per_process = 1000; // all are this process's
    std::atomic<int> lookups{0};
    options.processes_holding = [&](const std::set<std::uint64_t>& inodes) {
        ++lookups;
        return ombi::platform::processes_holding_sockets(inodes);
    };
    auto* server = start(true, options);
    ASSERT_TRUE(eventually([&] { return server->port() == port_; }));
    auto& real = ombi::platform::real_clock();
    const std::size_t count = 300, past_limit = count - MAX_CONNECTIONS;
    const std::string request = ws_raw_client::handshake_request(port_, "", "json");
    std::vector<std::unique_ptr<ws_raw_client>> dribblers;
    for (std::size_t i = 0; i < count; ++i) {
        dribblers.push_back(std::make_unique<ws_raw_client>(port_));
        ASSERT_TRUE(dribblers.back()->write(request.substr(0, 1)));
    }
    // The pace's turns, until the last has been accepted: the oldest 45 are then closed. On
    // two loaded cores, sanitized, 300 accepts take 3 to 4 s.
    std::size_t gone = 0;
    const auto accepting_limit = real.deadline_after(std::chrono::seconds(10));
    while (gone < past_limit && real.now() < accepting_limit) {
        if (dribblers[gone]->wait_closed(std::chrono::milliseconds(50))) {
            ++gone;
            continue;
        }
        if (clock.wait_for_waiters(1, std::chrono::milliseconds(10)))
            clock.advance(std::chrono::seconds(1));
    }
    ASSERT_EQ(gone, past_limit) << "the oldest did not give way, in order, within 10 s";
    // Every one has been accepted: its handshake ends by the library's 5 s limit from then.
    const auto all_accepted = real.now();
    // The next turn of the pace, for the new client: unless the loop above moved the clock once
    // more while it waited for the last to be seen closed, and turns are left.
    if (clock.wait_for_waiters(1, std::chrono::seconds(1)))
        clock.advance(std::chrono::seconds(1));
    const auto asked = real.now();
    ws_raw_client newer(port_);
    EXPECT_EQ(newer.handshake("", "json").substr(0, 12), "HTTP/1.1 101");
    EXPECT_LT(real.now() - asked, std::chrono::milliseconds(1500));
    EXPECT_EQ(lookups, 0);
    for (std::size_t i = past_limit; i < count; ++i) {
        SCOPED_TRACE(i);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            all_accepted + std::chrono::seconds(7) - real.now());
        EXPECT_TRUE(dribblers[i]->wait_closed(std::max(left, std::chrono::milliseconds(0))));
    }
}

// Messages that never end are what a page holds of the server's memory: past the limit for
// all connections, the one holding the most is closed and the others are served on.
TEST_F(Websocket, UnfinishedMessagesAreBoundedAcrossConnections) {
    websocket_server_options options;
    options.max_unfinished_bytes = 1u << 20;
    start(false, options);
    auto* server = websocket_server::instance();
    const struct {
        const char* name;
        std::size_t sent;
    } rows[] = {{"the largest", 600u << 10}, {"a small one", 200u << 10}, {"the last", 300u << 10}};
    std::vector<std::unique_ptr<ws_raw_client>> holders;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        holders.push_back(std::make_unique<ws_raw_client>(port_));
        ws_raw_client& c = *holders.back();
        ASSERT_NE(c.handshake("", "json").find("101"), std::string::npos);
        ASSERT_TRUE(c.next_frame()); // the greeting
        // The first frame of a message, without its last: the server keeps it.
        ASSERT_TRUE(c.send_frame(TEXT, std::string(row.sent, 'm'), false));
        if (&row == &rows[2])
            break;
        // Frames are read in order: once the pong is back, so is the frame.
        ASSERT_TRUE(c.send_frame(9, "sync"));
        const auto pong = c.next_frame();
        ASSERT_TRUE(pong);
        EXPECT_EQ(pong->opcode, 10);
    }
    // The largest goes, though it goes on sending: the server ends its connection.
    const std::string more(64 * 1024, 'm');
    EXPECT_TRUE(eventually(
        [&] {
            const ssize_t n =
                ::send(holders[0]->fd(), more.data(), more.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
        },
        std::chrono::seconds(30)));
    bool said = false;
    for (const auto& line : log_->lines())
        said = said || line.message.find("bytes of a message not yet whole, and the connections "
                                         "may hold 1048576 in all.") != std::string::npos;
    EXPECT_TRUE(said);
    // The others hold on to theirs and finish them.
    for (std::size_t i = 1; i < holders.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(holders[i]->send_frame(0, "x"));
        const auto reply = holders[i]->next_frame();
        ASSERT_TRUE(reply);
        EXPECT_NE(reply->payload.find("INVALID_MESSAGE_RECEIVED"), std::string::npos);
    }
    EXPECT_LE(server->unfinished_bytes(), options.max_unfinished_bytes);
    auto client = open("json");
    EXPECT_EQ(exchange(*client, "json", ws_activation("meanwhile")).result().code(),
              ombi::protocol::Result::SUCCESS);
    holders.clear();
    EXPECT_TRUE(eventually([&] { return server->unfinished_bytes() == 0; }));
}

// A handshake has no body to keep: one that announces a body is refused.
TEST_F(Websocket, AHandshakeWithABodyIsRefused) {
    start();
    ws_raw_client client(port_);
    std::string request = ws_raw_client::handshake_request(port_, "", "json");
    request.insert(request.size() - 2, "Content-Length: 30000000\r\n");
    ASSERT_TRUE(client.write(request + std::string(1000, 'b')));
    // Everything the server answers, until it closes (at the latest at its handshake limit).
    std::string answer;
    for (int waits = 0; waits < 200; ++waits) {
        pollfd p{client.fd(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(client.fd(), buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 413") << answer;
}

// A program of another user (a child of this test run as "nobody") is closed at its accept on
// what the kernel says of its connection.
TEST_F(Websocket, AProgramOfAnotherUserIsRefusedOnTheKernelsWord) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run a child as another user";
    start();
    const std::string request = ws_raw_client::handshake_request(port_, "", "json");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto status_of = [&](bool other_user) {
        const pid_t child = ::fork();
        if (child == 0) {
            // Only calls that are safe after a fork of a threaded process.
            if (other_user && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(2);
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0 ||
                ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                ::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
                ::_exit(3);
            char head[12];
            std::size_t have = 0;
            while (have < sizeof head) {
                const ssize_t n = ::read(fd, head + have, sizeof head - have);
                if (n <= 0)
                    ::_exit(have == 0 ? 1 : 4); // 1: closed without an answer
                have += static_cast<std::size_t>(n);
            }
            ::_exit(std::memcmp(head, "HTTP/1.1 101", 12) == 0 ? 0 : 5);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    };
    EXPECT_EQ(status_of(false), 0) << "this user is served";
    EXPECT_EQ(status_of(true), 1) << "another user is closed without an answer";
    EXPECT_EQ(log_->count("Refusing websocket connection of a program of another user.\n"), 1);
}

// A peer that pings and never reads is closed at the unsent limit, as one that never reads
// its replies is, rather than the server keeping every pong; and its connection goes, though it
// went on sending.
TEST_F(Websocket, APingerThatNeverReadsIsClosedAtTheUnsentLimit) {
    websocket_server_options options;
    options.max_connections = 1;
    start(true, options);
    ws_raw_client pinger(port_);
    ASSERT_NE(pinger.handshake("", "json").find("101"), std::string::npos);
    const std::string payload(125, 'p');
    // About 3 times what the limit holds, in pongs.
    std::string pings;
    for (int i = 0; i < 1000; ++i) {
        pings += static_cast<char>(0x89);
        pings += static_cast<char>(0x80 | 125);
        pings += std::string("\0\0\0\0", 4);
        pings += payload;
    }
    bool closed_line = false;
    for (int round = 0; round < 400 && !closed_line; ++round) {
        if (!pinger.write(pings))
            break; // the server ended the connection
        for (const auto& line : log_->lines())
            closed_line = closed_line || line.message.find("more than 4194304 bytes wait "
                                                           "unread") != std::string::npos;
    }
    EXPECT_TRUE(eventually([&] {
        for (const auto& line : log_->lines())
            if (line.message.find("more than 4194304 bytes wait unread") != std::string::npos)
                return true;
        return false;
    }));
    // Its slot is free again: the one connection served may be another's.
    EXPECT_TRUE(eventually([&] {
        ws_raw_client again(port_);
        return again.handshake("", "json").substr(0, 12) == "HTTP/1.1 101";
    }));
}

TEST_F(Websocket, ADribbledHandshakeIsClosedAtTheOpenHandshakeLimit) {
    start();
    ws_raw_client client(port_);
    const std::string request = ws_raw_client::handshake_request(port_, "", "json");
    ASSERT_TRUE(client.write(request.substr(0, 20)));
    // The library's 5000 ms limit, on its own timer; the wait only bounds a failure.
    EXPECT_TRUE(client.wait_closed(std::chrono::seconds(20)));
}

// The stop ends the I/O loop with connections open: the worker can be joined and each client
// sees its connection end.
TEST_F(Websocket, AStopEndsTheIoLoopWithClientsConnected) {
    start();
    auto json = open("json");
    auto binary = open("protobuf");
    auto* server = websocket_server::instance();
    returns_within("websocket_server::stop and join", STOP_LIMIT, [server] {
        server->stop();
        server->join();
    });
    EXPECT_EQ(server->port(), 0);
    EXPECT_TRUE(json->wait_closed().has_value());
    EXPECT_TRUE(binary->wait_closed().has_value());
}

TEST_F(Websocket, ATakenPortIsRetriedEachSecondUntilFree) {
    ombi::platform::manual_clock& clock = manual_clock_;
    int blocker = listen_on_loopback(port_);
    ASSERT_GE(blocker, 0);

    start_router();
    websocket_server_options options;
    options.clock = &clock;
    auto* server = websocket_server::create(port_, port_, true, options);
    server->start();
    const std::string retry =
        "listening failed, retrying on port " + std::to_string(port_) + "...\n";
    for (int second = 1; second <= 3; ++second) {
        // One attempt per second of the server's clock, none in between.
        ASSERT_TRUE(eventually([&] { return log_->count(retry) >= second; }));
        ASSERT_TRUE(clock.wait_for_waiters(1));
        EXPECT_EQ(log_->count(retry), second);
        EXPECT_EQ(server->port(), 0);
        if (second == 3)
            ::close(blocker); // free before the next attempt
        clock.advance(std::chrono::seconds(1));
    }
    EXPECT_TRUE(eventually([&] { return server->port() == port_; }));
    EXPECT_EQ(log_->count("Server now listening on port " + std::to_string(port_) + "...\n"), 1);
}

// Out of descriptors with a client waiting, the server neither spins nor floods the log: it
// tries again after the servers' back-off on its own clock, says once that it runs short and
// once that it accepts again, and then serves the client that waited.
TEST_F(Websocket, ShortOfDescriptorsItBacksOffAndServesTheWaitingClientOnceTheyAreFree) {
    ombi::platform::manual_clock& clock = manual_clock_;
    websocket_server_options options;
    options.clock = &clock;
    auto* server = start(true, options);
    ASSERT_TRUE(eventually([&] { return server->port() == port_; }));
    const std::string short_line = "Cannot accept connections (accept failed: Too many open "
                                   "files); trying again until the process has descriptors to "
                                   "spare.\n";
    const std::string retry_line =
        "Accepting still fails (accept failed: Too many open files); next try in ";
    auto count_lines = [&](const std::string& part, bool at_start) {
        int n = 0;
        for (const auto& line : log_->lines()) {
            const auto at = line.message.find(part);
            n += at != std::string::npos && (!at_start || at == 0);
        }
        return n;
    };
    auto retries = [&] { return count_lines(retry_line, true); };
    // A client served first: the accept loop and the types the sanitizers check in a virtual
    // call have been met before the limit.
    open("json");
    {
        ombi::platform::clock& base = clock;
        (void)base.now();
        (void)clock.wait_for_waiters(0);
        clock.advance(std::chrono::milliseconds(0));
        (void)retries();
        (void)eventually([] { return true; });
    }
    // Under the limit only what needs no descriptor: the outcomes are checked after it (the
    // sanitizers' first look at a type through a descriptor included).
    std::unique_ptr<ws_raw_client> waiting;
    bool logged_short = false, waits = false, waits_between[3] = {}, on_time[3] = {};
    int early[3] = {}, library_lines = 0, short_lines = 0;
    {
        ombi::testing::one_descriptor_left limit;
        // The client's socket takes the last one: the server has none for its end.
        waiting = std::make_unique<ws_raw_client>(port_);
        logged_short = eventually([&] { return log_->count(short_line) == 1; });
        waits = clock.wait_for_waiters(1);
        // Still short: one attempt per step of the back-off, none before its time.
        const std::chrono::milliseconds delays[] = {std::chrono::milliseconds(50),
                                                    std::chrono::milliseconds(100),
                                                    std::chrono::milliseconds(200)};
        for (int step = 0; step < 3 && waits; ++step) {
            clock.advance(delays[step] - std::chrono::milliseconds(1));
            waits_between[step] = clock.wait_for_waiters(1);
            early[step] = retries() - step;
            clock.advance(std::chrono::milliseconds(1));
            on_time[step] =
                eventually([&] { return retries() == step + 1; }) && clock.wait_for_waiters(1);
        }
        short_lines = log_->count(short_line);
        library_lines = count_lines("handle_accept", false);
    }
    ASSERT_TRUE(logged_short) << "no line said it ran short";
    ASSERT_TRUE(waits) << "the server does not wait between attempts";
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        EXPECT_TRUE(waits_between[step]);
        EXPECT_EQ(early[step], 0) << "tried before its time";
        EXPECT_TRUE(on_time[step]) << "not tried once its time came";
    }
    EXPECT_EQ(short_lines, 1) << "once for the episode";
    EXPECT_EQ(library_lines, 0) << "the library's own loop ran";
    clock.advance(std::chrono::milliseconds(400));
    EXPECT_NE(waiting->handshake("", "json").find("101"), std::string::npos) << "not served";
    EXPECT_TRUE(eventually([&] { return log_->count("Accepting connections again.\n") == 1; }));
    EXPECT_EQ(retries(), 3);
    // And it goes on serving.
    auto after = open("json");
    EXPECT_EQ(exchange(*after, "json", ws_activation("after")).result().code(),
              ombi::protocol::Result::SUCCESS);
}

// Connections in a loop cost a bounded share of a core: past the pace's burst the next is
// accepted only when the server's clock brings its turn (it waits in the backlog meanwhile),
// with one line for the episode; after a quiet second a client is served at once.
TEST_F(Websocket, ConnectionsPastTheBurstAreAcceptedOnlyAsItsClockMoves) {
    const ombi::platform::accept_pace pace;
    ombi::platform::manual_clock& clock = manual_clock_;
    websocket_server_options options;
    options.clock = &clock;
    auto* server = start(true, options);
    ASSERT_TRUE(eventually([&] { return server->port() == port_; }));
    const std::string paced = "Connections to the websocket server come faster than " +
                              std::to_string(pace.rate) +
                              " a second: accepting at most that many until they slow down.\n";
    const std::string ordinary = "Connections to the websocket server come at an ordinary pace "
                                 "again (3 waited their turn).\n";
    // The burst: served with no time passing.
    for (std::size_t i = 0; i < pace.burst; ++i) {
        ws_raw_client client(port_);
        ASSERT_NE(client.handshake("", "json").find("101"), std::string::npos) << i;
    }
    EXPECT_EQ(log_->count(paced), 0);
    // Past it, each in turn as the clock moves: the server waits on its clock, not accepting.
    std::vector<std::unique_ptr<ws_raw_client>> waiting;
    for (int i = 0; i < 3; ++i)
        waiting.push_back(std::make_unique<ws_raw_client>(port_));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(clock.wait_for_waiters(1)) << "accepted without waiting for its turn";
        clock.advance(pace.interval());
        EXPECT_NE(waiting[static_cast<std::size_t>(i)]->handshake("", "json").find("101"),
                  std::string::npos);
    }
    EXPECT_EQ(log_->count(paced), 1) << "once for the episode";
    // A quiet second fills the bucket again: the episode ends, and a client is served at once.
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(eventually([&] { return log_->count(ordinary) == 1; }));
    auto after = open("json");
    EXPECT_EQ(exchange(*after, "json", ws_activation("after")).result().code(),
              ombi::protocol::Result::SUCCESS);
    EXPECT_EQ(log_->count(paced), 1);
}

} // namespace
} // namespace ombi::api::testing
