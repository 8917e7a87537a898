#include <ombi/api/named_pipe_server.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <google/protobuf/any.pb.h>

#include <ombi/api/envelope_text.h>
#include <ombi/platform/accept_backoff.h>
#include <ombi/platform/clock.h>
#include <ombi/platform/kit/async_io.h>
#include <ombi/protocol/integrations.pb.h>
#include <ombi/router/message_protocol.h>
#include <ombi/testing/descriptor_limit.h>
#include <ombi/testing/eventually.h>
#include <ombi/testing/golden.h>
#include <ombi/testing/local_socket.h>
#include <ombi/util/frame.h>

#include "support/api_fixture.h"
#include "support/unread_holders.h"

namespace ombi::api::testing {
namespace {

using ombi::protocol::integrations::InstanceInfo;
using ombi::testing::eventually;
using ombi::testing::expect_matches_golden;

std::string frame_bytes(const std::string& protocol, const std::string& payload) {
    ombi::util::Message frame;
    frame.protocol = protocol;
    frame.payload = payload;
    const auto bytes = ombi::util::encode_frame(frame);
    return std::string(bytes.begin(), bytes.end());
}

std::string replacements(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += "\xEF\xBF\xBD";
    return out;
}

std::string encoded(const std::string& protocol, const Message& m) {
    return frame_bytes(protocol, ombi::router::message_protocol::create(protocol)->serialize(m));
}

class PipeServer : public api_fixture {
protected:
    void SetUp() override {
        api_fixture::SetUp();
        add_standard_endpoint();
        start_router();
        start_server();
    }
};

TEST_F(PipeServer, GreetsEveryClientInProtobuf) {
    auto client = connect(false);
    auto greeting = client->next();
    ASSERT_TRUE(greeting);
    expect_matches_golden("greeting.txt", frame_text(*greeting));
}

TEST_F(PipeServer, TheGreetingComesBeforeAnyReply) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        SCOPED_TRACE(attempt);
        // Written before the greeting is read: the server answers this one on its event
        // thread, at once.
        auto client = connect(false);
        ASSERT_TRUE(client->send_raw(frame_bytes("json", "{broken")));
        Message first = client->next_envelope();
        EXPECT_EQ(first.path(), "/");
        EXPECT_EQ(client->next_envelope().path(), "INVALID_MESSAGE_RECEIVED");
    }
}

TEST_F(PipeServer, AnswersJsonGetRoutesInJson) {
    auto client = connect();
    ASSERT_TRUE(
        client->send_raw(frame_bytes("json", R"({"msgId":"7","verb":"GET","path":"/routes"})")));
    auto reply = client->next();
    ASSERT_TRUE(reply);
    expect_matches_golden("json_get_routes_reply.txt", frame_text(*reply));
}

TEST_F(PipeServer, ReplyKeepsTheEnvelopeAndFillsTheOrigin) {
    auto client = connect();
    const struct {
        const char* protocol;
        Message::Verb verb;
        const char* origin;
        const char* expected_origin;
    } rows[] = {
        {"protobuf", Message::GET, "", "OmbiQuen"},
        {"json", Message::SET, "", "OmbiQuen"},
        {"protobuf", Message::SET, "a tester", "a tester"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.protocol);
        Message m = envelope(row.verb, "/test/echo", "id-" + std::to_string(row.verb));
        m.set_origin(row.origin);
        ASSERT_TRUE(client->send(row.protocol, m));
        std::string protocol;
        Message reply = client->next_envelope(&protocol);
        EXPECT_EQ(protocol, row.protocol);
        EXPECT_EQ(reply.msg_id(), m.msg_id());
        EXPECT_EQ(reply.verb(), row.verb);
        EXPECT_EQ(reply.path(), "/test/echo");
        EXPECT_EQ(reply.origin(), row.expected_origin);
        EXPECT_EQ(reply.result().code(), ombi::protocol::Result::SUCCESS);
    }
}

TEST_F(PipeServer, AnswersUnreadableEnvelopesUnderTheClientsProtocol) {
    auto client = connect();
    const struct {
        const char* name;
        std::string protocol;
        std::string payload;
        std::string expected_what;
    } rows[] = {
        {"bad json", "json", "{not json", "{not json"},
        {"xml is read as json", "xml", "<a/>", "<a/>"},
        {"bad protobuf", "protobuf", std::string("\xff\xff\xff", 3),
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"json with bytes that are not UTF-8", "json", std::string("{\"a\":\xc3(", 7),
         "{\"a\":\xEF\xBF\xBD("},
        {"unknown verb", "json", R"({"verb":"FETCH","path":"/test/echo"})",
         R"({"verb":"FETCH","path":"/test/echo"})"},
        {"wrong payload type", "json",
         R"({"verb":"SET","path":"/api/v1/integration/activate","payload":17})",
         R"({"verb":"SET","path":"/api/v1/integration/activate","payload":17})"},
        // The echo is cut, and says so: a frame of invalid bytes would otherwise come back
        // three times its size.
        {"a long frame of bytes that are not UTF-8", "protobuf", std::string(4u << 20, '\xff'),
         replacements(MAX_ECHOED_CHARACTERS) + "... (cut: 4194304 bytes in all)"},
        {"a long text", "json", "{" + std::string(5000, 'x'),
         "{" + std::string(MAX_ECHOED_CHARACTERS - 1, 'x') + "... (cut: 5001 bytes in all)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(client->send_raw(frame_bytes(row.protocol, row.payload)));
        std::string protocol;
        Message reply = client->next_envelope(&protocol);
        EXPECT_EQ(protocol, row.protocol);
        EXPECT_EQ(reply.verb(), Message::OPTIONS);
        EXPECT_EQ(reply.path(), "INVALID_MESSAGE_RECEIVED");
        EXPECT_EQ(reply.result().code(), -1);
        EXPECT_EQ(reply.result().what(), row.expected_what);
    }
    // Still open: an ordinary request is answered.
    ASSERT_TRUE(client->send("json", envelope(Message::GET, "/test/echo", "after")));
    EXPECT_EQ(client->next_envelope().msg_id(), "after");
}

TEST_F(PipeServer, InvalidReplyGoldens) {
    auto client = connect();
    ASSERT_TRUE(client->send_raw(frame_bytes("xml", "{oops")));
    auto reply = client->next();
    ASSERT_TRUE(reply);
    expect_matches_golden("invalid_message_xml.txt", frame_text(*reply));
}

TEST_F(PipeServer, FrameCutAtEveryByteIsAnsweredOnce) {
    auto client = connect();
    const std::string whole = encoded("json", envelope(Message::GET, "/test/echo", "cut"));
    for (std::size_t cut = 1; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        ASSERT_TRUE(client->send_raw(whole.substr(0, cut)));
        // Nothing is answered for a part; the rest completes the frame.
        ASSERT_TRUE(client->send_raw(whole.substr(cut)));
        Message reply = client->next_envelope();
        EXPECT_EQ(reply.msg_id(), "cut");
    }
    EXPECT_FALSE(client->next(std::chrono::milliseconds(0)));
}

TEST_F(PipeServer, TwoFramesInOneWriteGetOneReplyEach) {
    auto client = connect();
    ASSERT_TRUE(client->send_raw(encoded("json", envelope(Message::GET, "/test/echo", "one")) +
                                 encoded("protobuf", envelope(Message::GET, "/test/echo", "two"))));
    // The router completes requests on several threads: replies come in either order, each
    // under its own request's protocol.
    std::map<std::string, std::string> protocol_of;
    for (int i = 0; i < 2; ++i) {
        std::string protocol;
        const Message reply = client->next_envelope(&protocol);
        protocol_of[reply.msg_id()] = protocol;
    }
    EXPECT_EQ(protocol_of,
              (std::map<std::string, std::string>{{"one", "json"}, {"two", "protobuf"}}));
}

TEST_F(PipeServer, EnvelopesThatGetNoReply) {
    auto client = connect();
    Message with_result = envelope(Message::GET, "/test/echo", "has a result");
    with_result.mutable_result()->set_code(ombi::protocol::Result::SUCCESS);
    const Message quiet[] = {
        envelope(Message::SUBSCRIBE, "/test/news", "subscribe"),
        envelope(Message::UNSUBSCRIBE, "/test/news", "unsubscribe"),
        with_result,
    };
    for (const Message& m : quiet)
        ASSERT_TRUE(client->send("json", m));
    // The next reply is the marker's: nothing came before it.
    ASSERT_TRUE(client->send("json", envelope(Message::GET, "/test/echo", "marker")));
    EXPECT_EQ(client->next_envelope().msg_id(), "marker");
    EXPECT_FALSE(client->next(std::chrono::milliseconds(0)));
}

TEST_F(PipeServer, BadFramesCloseOnlyTheirConnection) {
    const struct {
        const char* name;
        std::string bytes;
        const char* log_text;
    } rows[] = {
        {"wrong marker", std::string("FARZ\0\0\0\x04json", 12), "startMarker: 1178686042"},
        {"protocol over 64 bytes", std::string("FARS\0\0\0\x41", 8), "protocol length 65 exceeds"},
        {"payload over 32 MiB", std::string("FARS\0\0\0\x04json\x02\0\0\x01", 16),
         "payload length 33554433 exceeds"},
    };
    auto bystander = connect();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto client = connect();
        ASSERT_TRUE(client->send_raw(row.bytes));
        EXPECT_TRUE(eventually([&] { return client->closed(); }));
        EXPECT_TRUE(eventually([&] {
            for (const auto& line : log_->lines())
                if (line.message.find(row.log_text) != std::string::npos)
                    return true;
            return false;
        }));
        ASSERT_TRUE(bystander->send("json", envelope(Message::GET, "/test/echo", row.name)));
        EXPECT_EQ(bystander->next_envelope().msg_id(), row.name);
    }
    EXPECT_TRUE(eventually([&] { return named_pipe_server::instance()->connection_count() == 1; }));
}

TEST_F(PipeServer, PartialFrameThenDisconnectIsDropped) {
    {
        auto client = connect();
        ASSERT_TRUE(client->send_raw(std::string("FARS\0\0\0\x04js", 10)));
        auto bystander = connect();
        ASSERT_TRUE(bystander->send("json", envelope(Message::GET, "/test/echo", "served")));
        EXPECT_EQ(bystander->next_envelope().msg_id(), "served");
    }
    EXPECT_TRUE(eventually([&] { return named_pipe_server::instance()->connection_count() == 0; }));
}

// ---- integrations ---------------------------------------------------------------------------

Message activation(const std::string& instance, bool by_guid = true, int sdk_type = 4,
                   const std::string& msg_id = "") {
    InstanceInfo info;
    if (by_guid)
        info.set_integration_guid("guid-1");
    else
        info.set_integration_identifier("ident-1");
    info.set_instance_guid(instance);
    info.set_sdk_type(
        static_cast<ombi::protocol::integrations::Integration::IntegrationType>(sdk_type));
    Message m = envelope(Message::SET, "/api/v1/integration/activate", msg_id);
    m.mutable_payload()->PackFrom(info);
    return m;
}

TEST_F(PipeServer, KeepsTheFirstQualifyingActivationAndDeactivatesItOnce) {
    auto client = connect();
    for (const char* instance : {"first", "second"}) {
        ASSERT_TRUE(client->send("protobuf", activation(instance)));
        EXPECT_EQ(client->next_envelope().result().code(), ombi::protocol::Result::SUCCESS);
    }
    EXPECT_EQ(named_pipe_server::instance()->integration_count(), 1u);
    client.reset();
    ASSERT_TRUE(eventually([&] { return integrations_.snapshot().size() == 3; }));
    EXPECT_EQ(integrations_.snapshot(),
              (std::vector<std::string>{"activate first", "activate second", "deactivate first"}));
    EXPECT_EQ(named_pipe_server::instance()->integration_count(), 0u);
}

TEST_F(PipeServer, ActivationsThatDoNotQualifyAreNotKept) {
    const struct {
        const char* name;
        Message m;
    } rows[] = {
        {"identified by identifier", activation("a", false)},
        {"no instance guid", activation("")},
        {"sdk type 0", activation("c", true, 0)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto client = connect();
        ASSERT_TRUE(client->send("json", row.m));
        EXPECT_EQ(client->next_envelope().result().code(), ombi::protocol::Result::SUCCESS);
        EXPECT_EQ(named_pipe_server::instance()->integration_count(), 0u);
    }
    EXPECT_TRUE(eventually([&] { return named_pipe_server::instance()->connection_count() == 0; }));
    for (const auto& line : integrations_.snapshot())
        EXPECT_EQ(line.rfind("activate", 0), 0u) << line;
}

// ---- connections ----------------------------------------------------------------------------

TEST_F(PipeServer, StopClosesClientsAndStartListensAgain) {
    auto client = connect();
    named_pipe_server::instance()->stop();
    EXPECT_TRUE(eventually([&] { return client->closed(); }));
    EXPECT_EQ(named_pipe_server::instance()->connection_count(), 0u);
    named_pipe_server::instance()->start();
    auto again = connect();
    ASSERT_TRUE(again->send("json", envelope(Message::GET, "/test/echo", "back")));
    EXPECT_EQ(again->next_envelope().msg_id(), "back");
}

std::size_t open_fds() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// What a raw socket has seen: bytes (a greeting), the end of the stream, or nothing yet.
enum class seen { nothing, bytes, end };
seen peek(const ombi::platform::local_stream& s) {
    char c;
    const ssize_t n = ::recv(s.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0)
        return seen::bytes;
    if (n == 0)
        return seen::end;
    return errno == EAGAIN || errno == EWOULDBLOCK ? seen::nothing : seen::end;
}

// Whether the server has ended a raw socket, whatever it left unread in it.
bool ended(const ombi::platform::local_stream& s) {
    pollfd p{s.native_handle(), POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// At the limit the server serves no more than it, and a newcomer takes the place of the
// connection that has been idle the longest (here all are of one process, and none reads).
TEST_F(PipeServer, ServesAtMostTheInstanceLimitAndGivesSlotsBack) {
    // All from this process: only the limit of all connections is tried here.
    named_pipe_server::destroy();
    named_pipe_server_options options;
    options.max_connections_per_process = 1000;
    options.pace.burst = 2000; // not the pace, tried on its own
    start_server(false, options);
    const std::size_t fds_before = open_fds();
    const auto began = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<ombi::platform::local_stream>> streams;
    for (int i = 0; i < 1000; ++i)
        streams.push_back(ombi::platform::local_stream::connect(pipe_name_));
    std::size_t greeted = 0, closed = 0;
    ASSERT_TRUE(eventually(
        [&] {
            greeted = closed = 0;
            for (const auto& s : streams) {
                greeted += peek(*s) == seen::bytes;
                closed += ended(*s);
            }
            return greeted == streams.size() && closed == 745;
        },
        std::chrono::seconds(30)))
        << greeted << " greeted, " << closed << " closed";
    for (std::size_t i = 0; i < streams.size(); ++i)
        ASSERT_EQ(ended(*streams[i]), i < 745) << i;
    EXPECT_EQ(named_pipe_server::instance()->connection_count(), 255u);
    // Within the line budget, not once for each.
    std::size_t lines = 0;
    for (const auto& line : log_->lines())
        lines += line.message.find("255 connections are open, the most served at once, and a "
                                   "new one takes its place.") != std::string::npos;
    // The budget is a period's, on the server's real clock: a slow machine spreads the 745 over
    // more than one.
    const auto periods = static_cast<std::size_t>(1 + (std::chrono::steady_clock::now() - began) /
                                                          REFUSAL_LINE_PERIOD);
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, static_cast<std::size_t>(REFUSAL_LINES_PER_PERIOD) * periods);
    streams.clear();
    ASSERT_TRUE(eventually([&] { return named_pipe_server::instance()->connection_count() == 0; }));
    EXPECT_TRUE(eventually([&] { return open_fds() <= fds_before; })) << open_fds();
    auto client = connect();
    ASSERT_TRUE(client->send("json", envelope(Message::GET, "/test/echo", "slot")));
    EXPECT_EQ(client->next_envelope().msg_id(), "slot");
}

// Whether a second process, connecting while this one holds its connections, is greeted and
// answered: its exit status (0 served, 1 not served, 2 could not connect).
int served_in_another_process(const std::string& pipe_name, const std::string& request_frame,
                              const std::string& msg_id) {
    // Through the folder held, as the program reaches it: the path may be too long for an address.
    const ombi::testing::local_socket_address address(
        ombi::platform::socket_path_for_pipe(pipe_name));
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // Only calls that are safe after a fork of a threaded process.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, address.get(), address.size()) != 0)
            ::_exit(2);
        static char got[65536];
        std::size_t have = 0;
        bool asked = false;
        // A generous limit: a refused client sees its end at once.
        for (int waits = 0; waits < 300; ++waits) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = ::read(fd, got + have, sizeof got - have);
            if (n <= 0)
                ::_exit(1);
            have += static_cast<std::size_t>(n);
            if (!asked) { // the greeting came
                if (::write(fd, request_frame.data(), request_frame.size()) !=
                    static_cast<ssize_t>(request_frame.size()))
                    ::_exit(1);
                asked = true;
            } else if (::memmem(got, have, msg_id.data(), msg_id.size())) {
                ::_exit(0);
            }
        }
        ::_exit(1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// One program that opens connection after connection gets its share of them, and another
// program is still served.
TEST_F(PipeServer, OneProcessCannotTakeEverySlot) {
    std::vector<std::shared_ptr<ombi::platform::local_stream>> streams;
    for (std::size_t i = 0; i < MAX_CONNECTIONS; ++i)
        streams.push_back(ombi::platform::local_stream::connect(pipe_name_));
    std::size_t greeted = 0, closed = 0;
    ASSERT_TRUE(eventually(
        [&] {
            greeted = closed = 0;
            for (const auto& s : streams) {
                const seen what = peek(*s);
                greeted += what == seen::bytes;
                closed += what == seen::end;
            }
            return greeted + closed == streams.size();
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(greeted, MAX_CONNECTIONS_PER_PROCESS);
    EXPECT_EQ(named_pipe_server::instance()->connection_count(), MAX_CONNECTIONS_PER_PROCESS);
    // Once for the time it reached its limit, not once for each refusal.
    const std::string refused = "Refusing connections of process " + std::to_string(::getpid()) +
                                ": it has " + std::to_string(MAX_CONNECTIONS_PER_PROCESS) +
                                " open, the most one process may have.\n";
    EXPECT_EQ(log_->count(refused), 1);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(served_in_another_process(
                  pipe_name_, encoded("json", envelope(Message::GET, "/test/echo", "elsewhere")),
                  "elsewhere"),
              0);
    std::printf("another process was served in %.3f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

    // A connection given back is a slot of this process again.
    streams.clear();
    ASSERT_TRUE(eventually([&] { return named_pipe_server::instance()->connection_count() == 0; }));
    auto client = connect();
    ASSERT_TRUE(client->send("json", envelope(Message::GET, "/test/echo", "again")));
    EXPECT_EQ(client->next_envelope().msg_id(), "again");
}

// Frames that never end are what a client holds of the server's memory: past the limit for all
// connections, the one holding the most is closed and the others are served on.
TEST_F(PipeServer, UnfinishedFramesAreBoundedAcrossConnections) {
    named_pipe_server::destroy();
    named_pipe_server_options options;
    options.max_unfinished_bytes = 1u << 20;
    start_server(false, options);
    auto* server = named_pipe_server::instance();
    // A frame announcing 2 MiB, cut after `sent` bytes of its payload.
    const auto cut_frame = [](std::size_t sent) {
        const std::string whole = frame_bytes("protobuf", std::string(2u << 20, 'p'));
        return whole.substr(0, 20 + sent);
    };
    const struct {
        const char* name;
        std::size_t sent;
    } rows[] = {{"the largest", 600u << 10}, {"a small one", 200u << 10}, {"the last", 300u << 10}};
    std::vector<std::unique_ptr<api_client>> holders;
    std::size_t held = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        holders.push_back(connect());
        ASSERT_TRUE(holders.back()->send_raw(cut_frame(row.sent)));
        held += 20 + row.sent;
        if (held <= options.max_unfinished_bytes)
            ASSERT_TRUE(eventually([&] { return server->unfinished_bytes() == held; }))
                << server->unfinished_bytes();
    }
    // The third passed the limit: the first goes, with what it held.
    EXPECT_TRUE(eventually([&] { return holders[0]->closed(); }));
    EXPECT_TRUE(eventually([&] {
        return server->unfinished_bytes() == 40 + ((200u + 300u) << 10);
    })) << server->unfinished_bytes();
    EXPECT_FALSE(holders[1]->closed());
    EXPECT_FALSE(holders[2]->closed());
    bool said = false;
    for (const auto& line : log_->lines())
        said = said ||
               line.message.find(": it holds 614420 bytes of a frame not yet whole, and "
                                 "the connections may hold 1048576 in all.") != std::string::npos;
    EXPECT_TRUE(said);
    // A client with whole frames is served meanwhile.
    auto client = connect();
    ASSERT_TRUE(client->send("json", envelope(Message::GET, "/test/echo", "meanwhile")));
    EXPECT_EQ(client->next_envelope().msg_id(), "meanwhile");
    // What the others held goes with them.
    holders.clear();
    EXPECT_TRUE(eventually([&] { return server->unfinished_bytes() == 0; }));
}

// Past the limit of frames not yet whole, the connection whose frame has not grown for longest
// goes, not the one sending the most: a client sending one large frame at full speed gets its
// reply, and of those that dribble, the one that sent nothing for longest is closed.
TEST_F(PipeServer, OverTheUnfinishedLimitTheLongestUnmovingGoesFirst) {
    named_pipe_server::destroy();
    named_pipe_server_options options;
    options.max_unfinished_bytes = 1u << 20;
    start_server(false, options);
    auto* server = named_pipe_server::instance();
    // Frames announcing 2 MiB: their heads, then a byte more now and then.
    const std::string whole = frame_bytes("protobuf", std::string(2u << 20, 'p'));
    constexpr std::size_t HEAD = 20 + (150u << 10);
    std::vector<std::unique_ptr<api_client>> dribblers;
    std::size_t sent = 0;
    const auto dribble = [&](std::size_t which, std::size_t from, std::size_t bytes) {
        ASSERT_TRUE(dribblers[which]->send_raw(whole.substr(from, bytes)));
        sent += bytes;
        ASSERT_TRUE(eventually([&] { return server->unfinished_bytes() == sent; }))
            << server->unfinished_bytes();
    };
    for (std::size_t i = 0; i < 3; ++i) {
        dribblers.push_back(connect());
        dribble(i, 0, HEAD);
    }
    // The first and the last move again; the second is the one unmoving the longest.
    dribble(0, HEAD, 1);
    dribble(2, HEAD, 1);
    auto fast = connect();
    const std::string id(700u << 10, 'f');
    ASSERT_TRUE(fast->send("protobuf", envelope(Message::GET, "/test/echo", id)));
    const auto reply = fast->next(std::chrono::seconds(30));
    ASSERT_TRUE(reply) << "no reply; closed: " << fast->closed();
    Message m;
    ASSERT_TRUE(m.ParseFromString(reply->payload));
    EXPECT_EQ(m.msg_id(), id);
    EXPECT_TRUE(eventually([&] { return dribblers[1]->closed(); }));
    EXPECT_FALSE(dribblers[0]->closed());
    EXPECT_FALSE(dribblers[2]->closed());
    EXPECT_FALSE(fast->closed());
    bool said = false;
    for (const auto& line : log_->lines())
        said = said || line.message.find(": it holds " + std::to_string(HEAD) +
                                         " bytes of a frame not yet whole, and the connections "
                                         "may hold 1048576 in all.") != std::string::npos;
    EXPECT_TRUE(said);
    dribblers.clear();
    EXPECT_TRUE(eventually([&] { return server->unfinished_bytes() == 0; }));
}

// At the limit the connection that gives way is one of the process holding the most
// connections, though another process's has been idle longer (all read what they are sent).
TEST_F(PipeServer, AtTheLimitTheProcessHoldingTheMostGivesWay) {
    named_pipe_server::destroy();
    named_pipe_server_options options;
    options.max_connections = 4;
    options.max_connections_per_process = 100; // the share per process is tried on its own
    start_server(false, options);
    auto* server = named_pipe_server::instance();
    // One connection of another process, idle since it was answered.
    unread_holders other(unread_holders::server::pipe,
                         ombi::platform::socket_path_for_pipe(pipe_name_).string(), 1,
                         unread_holders::holding::broadcast, false, root_->temp() / "other");
    ASSERT_TRUE(other.wait_ready());
    std::vector<std::unique_ptr<api_client>> ours;
    for (int i = 0; i < 3; ++i)
        ours.push_back(connect());
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 4; }));
    auto newcomer = connect();
    ASSERT_TRUE(newcomer->send("json", envelope(Message::GET, "/test/echo", "newcomer")));
    EXPECT_EQ(newcomer->next_envelope().msg_id(), "newcomer");
    // The oldest of this process's three went; the other process keeps its one.
    EXPECT_TRUE(eventually([&] { return ours[0]->closed(); }));
    EXPECT_FALSE(ours[1]->closed());
    EXPECT_FALSE(ours[2]->closed());
    EXPECT_EQ(server->connection_count(), 4u);
}

// At the limit a new client of this user still gets in: the connection that gives way is one
// whose peer never reads, not a client that reads its broadcasts, whichever came first.
TEST_F(PipeServer, AtTheLimitANewcomerTakesThePlaceOfOneThatNeverReads) {
    named_pipe_server::destroy();
    named_pipe_server_options options;
    options.max_connections = 8;
    options.max_connections_per_process = 100; // the share per process is tried on its own
    start_server(false, options);
    auto* server = named_pipe_server::instance();
    auto reader = connect();
    ASSERT_TRUE(reader->send("protobuf", envelope(Message::SUBSCRIBE, "/test/news")));
    ASSERT_TRUE(reader->send("json", envelope(Message::GET, "/test/echo", "subscribed")));
    ASSERT_EQ(reader->next_envelope().msg_id(), "subscribed");
    std::vector<std::shared_ptr<ombi::platform::local_stream>> silent;
    for (int i = 0; i < 7; ++i)
        silent.push_back(ombi::platform::local_stream::connect(pipe_name_));
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 8; }));

    // Another program, then this one again and again: each is served at once (the other
    // program's slot is free again once it ends).
    EXPECT_EQ(served_in_another_process(
                  pipe_name_, encoded("json", envelope(Message::GET, "/test/echo", "elsewhere")),
                  "elsewhere"),
              0);
    std::vector<std::unique_ptr<api_client>> newcomers;
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        newcomers.push_back(connect());
        const std::string id = "newcomer " + std::to_string(i);
        ASSERT_TRUE(newcomers.back()->send("json", envelope(Message::GET, "/test/echo", id)));
        EXPECT_EQ(newcomers.back()->next_envelope().msg_id(), id);
    }
    // Every silent one gave way; the reader is still there and hears the news.
    EXPECT_TRUE(eventually([&] {
        return std::all_of(silent.begin(), silent.end(), [](const auto& s) { return ended(*s); });
    }));
    EXPECT_FALSE(reader->closed());
    ombi::protocol::Result news;
    news.set_what("news");
    ombi::router::broadcast("/test/news", &news);
    EXPECT_EQ(reader->next_envelope().path(), "/test/news");
    EXPECT_TRUE(eventually([&] { return server->connection_count() == 8; }));
}

// What waits unread for clients that never read is bounded for all connections together: past
// the limit the connection holding the most is closed, and a client that reads is served on.
TEST_F(PipeServer, UnreadRepliesAreBoundedAcrossConnections) {
    named_pipe_server::destroy();
    named_pipe_server_options options;
    options.max_unread_bytes = 2u << 20;
    start_server(false, options);
    auto* server = named_pipe_server::instance();
    // Each asks for a reply of 1.5 MiB (within what one connection may leave unread) and reads
    // nothing: the socket takes a few hundred kB of it, the rest waits in the server.
    const std::string request =
        encoded("protobuf", envelope(Message::GET, "/test/echo", std::string(3u << 19, 'u')));
    std::vector<std::shared_ptr<ombi::platform::local_stream>> silent;
    for (int i = 0; i < 4; ++i) {
        silent.push_back(ombi::platform::local_stream::connect(pipe_name_));
        const int fd = silent.back()->native_handle();
        ASSERT_EQ(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK), 0);
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
    }
    EXPECT_TRUE(eventually([&] {
        return std::count_if(silent.begin(), silent.end(),
                             [](const auto& s) { return ended(*s); }) >= 2;
    }));
    EXPECT_LE(server->unread_bytes(), options.max_unread_bytes);
    bool said = false;
    for (const auto& line : log_->lines())
        said = said || (line.message.find("bytes waiting unread, and the connections may hold "
                                          "2097152 in all.") != std::string::npos);
    EXPECT_TRUE(said);
    auto client = connect();
    ASSERT_TRUE(client->send("json", envelope(Message::GET, "/test/echo", "meanwhile")));
    EXPECT_EQ(client->next_envelope().msg_id(), "meanwhile");
    silent.clear();
    EXPECT_TRUE(eventually([&] { return server->unread_bytes() == 0; }));
}

// Connections of another process that each hold a message they never read give way, over the
// limit of all, before clients that read, however much those are sent: a subscriber's 8 MB
// broadcasts and a sender's 8 MB replies come whole, and so does each next one.
class PipeServerOfLargeReplies : public api_fixture {
protected:
    void SetUp() override {
        api_fixture::SetUp();
        add_standard_endpoint();
        add_endpoint("large replies", unread_holders::large_replies());
        start_router();
        start_server();
    }
};

TEST_F(PipeServerOfLargeReplies, OverTheUnreadLimitThoseThatNeverReadGiveWayToReaders) {
    // A line with each message's text, cut, is most of the test's cost in a sanitized build.
    log_.reset();
    auto* server = named_pipe_server::instance();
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
        auto subscriber = connect();
        ASSERT_TRUE(subscriber->send("protobuf", envelope(Message::SUBSCRIBE, "/test/big")));
        ASSERT_TRUE(subscriber->send("json", envelope(Message::GET, "/test/echo", "subscribed")));
        ASSERT_EQ(subscriber->next_envelope().msg_id(), "subscribed");
        auto sender = connect();
        {
            // One message each: the socket takes a few hundred kB of it, the rest waits here.
            unread_holders holders(unread_holders::server::pipe,
                                   ombi::platform::socket_path_for_pipe(pipe_name_).string(),
                                   row.holders, row.what, false,
                                   root_->temp() / ("holders " + std::to_string(row_number++)));
            ASSERT_TRUE(holders.wait_ready());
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
                ASSERT_TRUE(sender->send("protobuf", envelope(Message::GET, "/test/echo", id)));
                // Generous: a sanitizer build takes seconds over a message this size.
                const auto news = subscriber->next(std::chrono::seconds(60));
                ASSERT_TRUE(news) << "no broadcast; closed: " << subscriber->closed();
                Message m;
                ASSERT_TRUE(m.ParseFromString(news->payload));
                ombi::protocol::Result what;
                ASSERT_TRUE(m.payload().UnpackTo(&what));
                EXPECT_EQ(what.what().size(), BIG);
                const auto reply = sender->next(std::chrono::seconds(60));
                ASSERT_TRUE(reply) << "no reply; closed: " << sender->closed();
                ASSERT_TRUE(m.ParseFromString(reply->payload));
                EXPECT_EQ(m.result().code(), ombi::protocol::Result::SUCCESS) << m.result().what();
                EXPECT_EQ(m.msg_id(), id);
            }
            EXPECT_FALSE(subscriber->closed());
            EXPECT_FALSE(sender->closed());
            EXPECT_LE(server->unread_bytes(), MAX_UNREAD_BYTES);
        }
        // The holders' ends go with their process.
        ASSERT_TRUE(
            eventually([&] { return server->connection_count() == 2; }, std::chrono::seconds(30)))
            << server->connection_count();
        EXPECT_TRUE(eventually([&] { return server->unread_bytes() == 0; }));
    }
}

// ---- the server's lifetime -------------------------------------------------------------------

class PipeServerLifetime : public api_fixture {
protected:
    void SetUp() override {
        api_fixture::SetUp();
        add_standard_endpoint();
        start_router();
    }
};

// A runtime or temporary folder too deep for a socket's address by its path (a TMPDIR or an
// XDG_RUNTIME_DIR of some 150 characters): the server listens at its usual name there, and a
// client is served.
TEST_F(PipeServerLifetime, ServesInAFolderTooDeepForASocketAddress) {
    const struct {
        const char* what;
        const char* variable; // set to the deep folder
    } rows[] = {
        {"a deep XDG_RUNTIME_DIR", "XDG_RUNTIME_DIR"},
        {"a deep TMPDIR and no runtime folder", "TMPDIR"},
    };
    int case_number = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::filesystem::path base =
            root_->path() / ("deep-" + std::to_string(case_number++));
        std::filesystem::create_directory(base);
        const std::filesystem::path deep = ombi::testing::make_deep_folder(base, 150);
        if (std::string(row.variable) == "TMPDIR") {
            ::unsetenv("OMBI_TEMP_DIR");
            ::unsetenv("XDG_RUNTIME_DIR");
            root_->set_env("XDG_CACHE_HOME", (root_->path() / "cache").string());
        }
        root_->set_env(row.variable, deep.string());
        const std::filesystem::path socket = ombi::platform::socket_path_for_pipe(pipe_name_);
        ASSERT_GE(socket.native().size(), sizeof(sockaddr_un{}.sun_path)) << socket;

        start_server();
        struct stat st {};
        ASSERT_EQ(::lstat(socket.c_str(), &st), 0) << socket;
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        auto client = connect();
        ASSERT_TRUE(client->send("json", envelope(Message::GET, "/test/echo", row.what)));
        EXPECT_EQ(client->next_envelope().msg_id(), row.what);
        client.reset();
        named_pipe_server::destroy();
    }
}

// Clients that go while the server stops: the server drops its connections while the event
// queue still delivers the ends of some of them (the sanitizer build shows a connection freed
// under that delivery).
TEST_F(PipeServerLifetime, ClientsComingAndGoingWhileTheServerStops) {
    constexpr int ROUNDS = 300;
    constexpr int CLIENT_THREADS = 4;
    std::atomic<bool> done{false};
    std::atomic<int> connected{0};
    std::vector<std::thread> clients;
    struct joined {
        std::atomic<bool>& done;
        std::vector<std::thread>& threads;
        ~joined() {
            done = true;
            named_pipe_server::destroy(); // a client that waits in connect() is let go
            for (auto& t : threads)
                t.join();
        }
    } joining{done, clients};
    for (int t = 0; t < CLIENT_THREADS; ++t)
        clients.emplace_back([&, t] {
            while (!done.load()) {
                try {
                    auto stream = ombi::platform::local_stream::connect(pipe_name_);
                    ++connected;
                    // Half of them wait for the greeting, so that the server holds them.
                    if (t % 2 == 1) {
                        char c;
                        pollfd pfd{stream->native_handle(), POLLIN, 0};
                        if (::poll(&pfd, 1, 1000) > 0)
                            (void)::recv(stream->native_handle(), &c, 1, MSG_PEEK);
                    }
                    stream->close();
                } catch (const std::exception&) {
                    std::this_thread::yield(); // between two servers
                }
            }
        });
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE(round);
        start_server();
        const int before = connected.load();
        ASSERT_TRUE(eventually([&] { return connected.load() >= before + 2 * CLIENT_THREADS; }));
        named_pipe_server::destroy();
    }
    done = true;
    for (auto& c : clients)
        c.join();
    clients.clear();
    // What is left still serves.
    start_server();
    auto client = connect();
    ASSERT_TRUE(client->send("json", envelope(Message::GET, "/test/echo", "after")));
    EXPECT_EQ(client->next_envelope().msg_id(), "after");
}

using ombi::testing::one_descriptor_left;

// The sanitizers look at memory through a pipe the first time a check meets a type in a
// virtual call; with no descriptor to spare they would fail. Meets, before the limit, the
// types that the test and the server's retries use under it.
void meet_the_types_used_under_the_limit(ombi::platform::manual_clock& clock,
                                         const std::function<int()>& retries) {
    std::mutex mutex;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(mutex);
    ombi::platform::clock& base = clock;
    (void)base.wait_for(lock, cv, std::chrono::milliseconds(0), [] { return true; });
    (void)base.now();
    (void)clock.wait_for_waiters(0);
    clock.advance(std::chrono::milliseconds(0));
    (void)retries();
    const ombi::platform::io_error probe("probe", EMFILE);
    (void)probe.error_number();
    (void)probe.what();
    (void)eventually([] { return true; });
}

TEST_F(PipeServerLifetime, KeepsAcceptingOnceDescriptorsAreFreeAgain) {
    ombi::platform::manual_clock clock;
    named_pipe_server_options options;
    options.clock = &clock;
    start_server(false, options);
    const std::string short_line = "Cannot accept connections (accept failed: Too many open "
                                   "files); trying again until the process has descriptors to "
                                   "spare.\n";
    const std::string retry_line =
        "Accepting still fails (accept failed: Too many open files); next try in ";
    auto retries = [&] {
        int n = 0;
        for (const auto& line : log_->lines())
            n += line.message.rfind(retry_line, 0) == 0;
        return n;
    };
    // A client served first: the server's accept thread is under way before the limit.
    {
        auto first = ombi::platform::local_stream::connect(pipe_name_);
        ASSERT_TRUE(eventually([&] { return peek(*first) == seen::bytes; }));
    }
    ASSERT_TRUE(eventually([&] { return named_pipe_server::instance()->connection_count() == 0; }));
    for (int episode = 1; episode <= 2; ++episode) {
        SCOPED_TRACE(episode);
        std::shared_ptr<ombi::platform::local_stream> stream;
        meet_the_types_used_under_the_limit(clock, retries);
        {
            one_descriptor_left limit;
            // The client's socket takes the last one: the server has none for its end.
            stream = ombi::platform::local_stream::connect(pipe_name_);
            ASSERT_TRUE(clock.wait_for_waiters(1)) << "the server gave up accepting";
            // Still short: it keeps trying, quietly.
            const int before = retries();
            for (int attempt = 1; attempt <= 3; ++attempt) {
                clock.advance(std::chrono::seconds(1));
                ASSERT_TRUE(eventually([&] { return retries() == before + attempt; }));
                ASSERT_TRUE(clock.wait_for_waiters(1));
            }
            EXPECT_EQ(peek(*stream), seen::nothing);
        }
        clock.advance(std::chrono::seconds(1));
        ASSERT_TRUE(eventually([&] { return peek(*stream) == seen::bytes; })) << "not greeted";
        EXPECT_EQ(log_->count(short_line), episode) << "once for each time it ran short";
        EXPECT_EQ(log_->count("Accepting connections again.\n"), episode);
        EXPECT_TRUE(
            eventually([&] { return named_pipe_server::instance()->connection_count() == 1; }));
        stream->close();
        EXPECT_TRUE(
            eventually([&] { return named_pipe_server::instance()->connection_count() == 0; }));
    }
    // Stopping ends the retries too.
    meet_the_types_used_under_the_limit(clock, retries);
    {
        one_descriptor_left limit;
        auto stream = ombi::platform::local_stream::connect(pipe_name_);
        ASSERT_TRUE(clock.wait_for_waiters(1));
        limit.restore();
        named_pipe_server::instance()->stop();
    }
}

// Connections in a loop cost a bounded share of a core: past the pace's burst the next is
// accepted only when the server's clock brings its turn (it waits in the backlog meanwhile),
// with one line for the episode; after a quiet second a client is served at once.
TEST_F(PipeServerLifetime, ConnectionsPastTheBurstAreAcceptedOnlyAsItsClockMoves) {
    const ombi::platform::accept_pace pace;
    ombi::platform::manual_clock clock;
    named_pipe_server_options options;
    options.clock = &clock;
    options.max_connections = options.max_connections_per_process = 2 * pace.burst;
    start_server(false, options);
    const std::string paced = "Connections to the API pipe come faster than " +
                              std::to_string(pace.rate) +
                              " a second: accepting at most that many until they slow down.\n";
    const std::string ordinary =
        "Connections to the API pipe come at an ordinary pace again (3 waited their turn).\n";
    // The burst: greeted with no time passing.
    std::vector<std::shared_ptr<ombi::platform::local_stream>> served;
    for (std::size_t i = 0; i < pace.burst; ++i) {
        served.push_back(ombi::platform::local_stream::connect(pipe_name_));
        ASSERT_TRUE(eventually([&] { return peek(*served.back()) == seen::bytes; })) << i;
    }
    EXPECT_EQ(log_->count(paced), 0);
    // Past it, each in turn as the clock moves: the server waits on its clock, not accepting.
    std::vector<std::shared_ptr<ombi::platform::local_stream>> waiting;
    for (int i = 0; i < 3; ++i)
        waiting.push_back(ombi::platform::local_stream::connect(pipe_name_));
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(clock.wait_for_waiters(1)) << "accepted without waiting for its turn";
        for (std::size_t later = i; later < waiting.size(); ++later)
            EXPECT_EQ(peek(*waiting[later]), seen::nothing) << later;
        clock.advance(pace.interval());
        EXPECT_TRUE(eventually([&] { return peek(*waiting[i]) == seen::bytes; }));
    }
    EXPECT_EQ(log_->count(paced), 1) << "once for the episode";
    // A quiet second fills the bucket again: the episode ends, and a client is served at once.
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(eventually([&] { return log_->count(ordinary) == 1; }));
    auto client = connect();
    ASSERT_TRUE(client->send("json", envelope(Message::GET, "/test/echo", "after")));
    EXPECT_EQ(client->next_envelope().msg_id(), "after");
    EXPECT_EQ(log_->count(paced), 1);
}

// ---- the client check -----------------------------------------------------------------------

class CheckedPipeServer : public api_fixture {
protected:
    void start(bool verdict) {
        add_standard_endpoint();
        start_router();
        named_pipe_server_options options;
        options.clock = &clock_;
        options.pace.burst = 1000; // the pace is tried on its own
        options.client_check = [this, verdict](const client_executable& exe) {
            checked_path_ = exe.path;
            return verdict ? std::nullopt : std::optional<std::string>("its folder is not trusted");
        };
        start_server(true, options);
    }
    std::string checked_path_;
    ombi::platform::manual_clock clock_; // outlives the server, which goes in TearDown
};

TEST_F(CheckedPipeServer, ARefusedClientIsNeitherGreetedNorListed) {
    start(false);
    auto client = connect(false);
    EXPECT_TRUE(eventually([&] { return client->closed(); }));
    EXPECT_EQ(client->received(), 0u);
    EXPECT_EQ(named_pipe_server::instance()->connection_count(), 0u);
    // The peer is this test program.
    EXPECT_EQ(checked_path_, std::filesystem::read_symlink("/proc/self/exe").string());
    // Once, with the reason.
    EXPECT_EQ(
        log_->count("Refusing connection from " + checked_path_ + ": its folder is not trusted.\n"),
        1);
}

// A program that is refused and connects again and again causes a bounded number of lines; the
// next period's first line sums up the rest.
TEST_F(CheckedPipeServer, RefusalsWithoutEndDoNotFloodTheLog) {
    start(false);
    for (int i = 0; i < 100; ++i) {
        auto client = connect(false);
        ASSERT_TRUE(eventually([&] { return client->closed(); })) << i;
    }
    const std::string refused =
        "Refusing connection from " + checked_path_ + ": its folder is not trusted.\n";
    EXPECT_EQ(log_->count(refused), REFUSAL_LINES_PER_PERIOD);
    clock_.advance(REFUSAL_LINE_PERIOD);
    auto late = connect(false);
    ASSERT_TRUE(eventually([&] { return late->closed(); }));
    EXPECT_EQ(log_->count("84 more lines on refused connections were not logged.\n"), 1);
    EXPECT_EQ(log_->count(refused), REFUSAL_LINES_PER_PERIOD + 1);
}

TEST_F(CheckedPipeServer, AnAcceptedClientIsServed) {
    start(true);
    auto client = connect();
    ASSERT_TRUE(client->send("json", envelope(Message::GET, "/test/echo", "checked")));
    EXPECT_EQ(client->next_envelope().msg_id(), "checked");
}

// ---- without a router -----------------------------------------------------------------------

class RouterlessPipeServer : public api_fixture {};

TEST_F(RouterlessPipeServer, AnswersInvalidInternalStateWithoutARouter) {
    ombi::router::router::destroy();
    start_server();
    auto client = connect();
    ASSERT_TRUE(client->send_raw(frame_bytes("xml", R"({"verb":"GET","path":"/test/echo"})")));
    auto reply = client->next();
    ASSERT_TRUE(reply);
    expect_matches_golden("invalid_internal_state_xml.txt", frame_text(*reply));
    // Subscribing needs the router too: it is refused, not dropped in silence.
    ASSERT_TRUE(client->send("json", envelope(Message::SUBSCRIBE, "/news")));
    EXPECT_EQ(client->next_envelope().path(), "INVALID_MESSAGE_RECEIVED");
}

} // namespace
} // namespace ombi::api::testing
