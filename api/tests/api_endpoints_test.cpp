#include <ombi/api/named_pipe_server_endpoint.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <google/protobuf/any.pb.h>

#include <ombi/api/websocket_server.h>
#include <ombi/protocol/api.pb.h>
#include <ombi/router/future_result.h>
#include <ombi/router/message_protocol.h>
#include <ombi/testing/eventually.h>
#include <ombi/util/background.h>
#include <ombi/util/feature_flags.h>

#include "support/api_fixture.h"
#include "support/ws_raw_client.h"

namespace ombi::api::testing {
namespace {

using ombi::testing::eventually;

class ApiEndpoints : public api_fixture {
protected:
    void SetUp() override {
        api_fixture::SetUp();
        ombi::util::create_background_queue();
        add_standard_endpoint();
        port_ = free_port();
    }
    void TearDown() override {
        if (router_started_) {
            returns_within("the router's stop (the websocket endpoint stops its server)",
                           STOP_LIMIT, [] { ombi::router::router::instance()->stop(); });
            router_started_ = false;
        }
        returns_within("websocket_server::destroy (its stop must end the I/O loop)", STOP_LIMIT,
                       [] { websocket_server::destroy(); });
        api_fixture::TearDown();
        ombi::util::destroy_background_queue();
    }
    void start(named_pipe_server_endpoint_options options = {}) {
        named_pipe_server::create(pipe_name_, false,
                                  named_pipe_server_options{server_queue_.get(), 255, nullptr});
        ombi::router::register_endpoint(
            make_named_pipe_server_endpoint(port_, port_, true, std::move(options)));
        start_router();
    }
    static std::int32_t set_websocket(bool on) {
        ombi::protocol::api::websocket_server payload;
        payload.set_start(on);
        std::int32_t code = -1;
        returns_within(
            on ? "SET /api/websocket_server start"
               : "SET /api/websocket_server stop (the server's stop must end its I/O "
                 "loop)",
            STOP_LIMIT, [&] {
                code = ombi::router::set("/api/websocket_server", &payload)->get()->result_code();
            });
        return code;
    }
    static bool websocket_exists() {
        ombi::protocol::api::websocket_server state;
        auto r = ombi::router::get("/api/websocket_server")->get();
        EXPECT_TRUE(r->try_unpack_payload(state));
        return state.start();
    }

    std::uint16_t port_ = 0;
    // The clock of a test's server: it outlives the server, which goes in TearDown.
    ombi::platform::manual_clock manual_clock_;
};

TEST_F(ApiEndpoints, ThePipeServerFollowsTheRoutersLifecycle) {
    start();
    EXPECT_TRUE(eventually([&] {
        try {
            api_client probe(pipe_name_);
            return probe.next().has_value();
        } catch (const std::exception&) {
            return false;
        }
    }));
    ombi::router::router::instance()->stop();
    router_started_ = false;
    EXPECT_THROW(api_client{pipe_name_}, std::exception);
}

TEST_F(ApiEndpoints, StartsAndStopsTheWebsocketServer) {
    start();
    const struct {
        const char* name;
        bool start;
        bool exists_after;
    } rows[] = {
        {"stop without a server changes nothing", false, false},
        {"start", true, true},
        {"start again keeps the one server", true, true},
        {"stop", false, false},
        {"start after a stop", true, true},
    };
    websocket_server* first = nullptr;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(set_websocket(row.start), ombi::protocol::Result::SUCCESS);
        EXPECT_EQ(websocket_exists(), row.exists_after);
        if (std::string(row.name) == "start")
            first = websocket_server::instance();
        if (std::string(row.name) == "start again keeps the one server") {
            EXPECT_EQ(websocket_server::instance(), first);
        }
        if (row.exists_after) {
            ASSERT_TRUE(eventually([&] { return websocket_server::instance()->port() == port_; }));
            ws_raw_client client(port_);
            EXPECT_NE(client.handshake("", "json").find("101"), std::string::npos);
        }
    }
    // One endpoint however many starts: the router started it once.
    int starts = 0;
    for (const auto& line : log_->lines())
        starts +=
            line.message.find("SET start:websocket_server_endpoint] onto") != std::string::npos;
    EXPECT_EQ(starts, 1);
}

TEST_F(ApiEndpoints, ATakenPortDoesNotStallTheBackgroundQueue) {
    ombi::platform::manual_clock& clock = manual_clock_;
    int blocker = listen_on_loopback(port_);
    ASSERT_GE(blocker, 0);
    named_pipe_server_endpoint_options options;
    options.clock = &clock;
    start(options);

    ombi::protocol::api::websocket_server payload;
    payload.set_start(true);
    auto pending = ombi::router::set("/api/websocket_server", &payload);
    // The worker's retry and the start job's bounded wait.
    ASSERT_TRUE(clock.wait_for_waiters(2));
    clock.advance(std::chrono::seconds(5));
    ASSERT_TRUE(eventually([&] { return pending->is_ready(); }));
    EXPECT_EQ(pending->get()->result_code(), ombi::protocol::Result::SUCCESS);
    // The background queue is free again: a job posted now runs.
    std::atomic<bool> ran{false};
    ombi::util::post_background([&] { ran = true; });
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
    EXPECT_EQ(websocket_server::instance()->port(), 0);

    // Stopping ends the retries at once, whatever the clock says. The server never listened:
    // the library's line (through the program's logger) and ours say so.
    EXPECT_EQ(set_websocket(false), ombi::protocol::Result::SUCCESS);
    EXPECT_FALSE(websocket_exists());
    EXPECT_TRUE(log_->has("global", 4, "[library] asio::listen called from the wrong state\n"));
    EXPECT_TRUE(log_->has(
        "api", 1, "ignoring exception thrown while stopping to listen for connections...\n"));
    ::close(blocker);
}

TEST_F(ApiEndpoints, AWebsocketClientMayStopTheServerItTalksThrough) {
    start();
    ASSERT_EQ(set_websocket(true), ombi::protocol::Result::SUCCESS);
    ASSERT_TRUE(eventually([&] { return websocket_server::instance()->port() == port_; }));
    ws_raw_client client(port_);
    ASSERT_NE(client.handshake("", "json").find("101"), std::string::npos);
    ASSERT_TRUE(client.next_frame());
    ombi::protocol::api::websocket_server payload;
    payload.set_start(false);
    Message stop = envelope(Message::SET, "/api/websocket_server", "stop");
    stop.mutable_payload()->PackFrom(payload);
    ASSERT_TRUE(
        client.send_frame(1, ombi::router::message_protocol::create("json")->serialize(stop)));
    EXPECT_TRUE(eventually([&] { return websocket_server::instance() == nullptr; }));
    EXPECT_TRUE(client.wait_closed());
    EXPECT_FALSE(websocket_exists());
}

// The start job waits on the background queue for the server to listen (here for ever: the
// port is taken and the clock stands still) when the stop, on the endpoint's queue, destroys
// that server: the job must not use what the stop freed.
TEST_F(ApiEndpoints, AStopWhileTheStartJobWaitsForTheServer) {
    ombi::platform::manual_clock& clock = manual_clock_;
    int blocker = listen_on_loopback(port_);
    ASSERT_GE(blocker, 0);
    named_pipe_server_endpoint_options options;
    options.clock = &clock;
    start(options);
    {
        // The first start adds the server's endpoint, whose start the router waits for.
        ombi::protocol::api::websocket_server payload;
        payload.set_start(true);
        auto pending = ombi::router::set("/api/websocket_server", &payload);
        ASSERT_TRUE(clock.wait_for_waiters(2));
        clock.advance(std::chrono::seconds(5));
        ASSERT_TRUE(eventually([&] { return pending->is_ready(); }));
        ASSERT_EQ(set_websocket(false), ombi::protocol::Result::SUCCESS);
    }
    // Later starts are jobs of their own on the background queue.
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(set_websocket(true), ombi::protocol::Result::SUCCESS);
        // The worker's retry and the start job's wait.
        ASSERT_TRUE(clock.wait_for_waiters(2));
        ASSERT_EQ(set_websocket(false), ombi::protocol::Result::SUCCESS);
        // The job has ended: the queue runs the next one.
        std::atomic<bool> ran{false};
        ombi::util::post_background([&] { ran = true; });
        ASSERT_TRUE(eventually([&] { return ran.load(); }));
    }
    // Only the first wait ran out; the later ones ended with their server, which does not
    // keep trying.
    EXPECT_EQ(log_->count("The websocket server does not listen yet; it keeps trying.\n"), 1);
    ::close(blocker);
}

// Stopped and started quickly while programs connect: the stop, on the endpoint's queue, must
// neither touch the listening socket under the server's own thread nor free the server under
// the start job that the background queue runs later.
TEST_F(ApiEndpoints, TogglingTheWebsocketServerWhileClientsConnect) {
    start();
    constexpr int TOGGLES = 150;
    std::atomic<bool> done{false};
    std::atomic<int> connected{0};
    auto connecting = [&](bool handshake) {
        const std::string request = ws_raw_client::handshake_request(port_, "", "json");
        while (!done.load()) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                continue;
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(port_);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                ++connected;
                if (handshake)
                    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            }
            ::close(fd);
        }
    };
    std::thread plain(connecting, false);
    std::thread greeting(connecting, true);
    for (int i = 0; i < TOGGLES; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(set_websocket(true), ombi::protocol::Result::SUCCESS);
        ASSERT_EQ(set_websocket(false), ombi::protocol::Result::SUCCESS);
    }
    done = true;
    plain.join();
    greeting.join();
    EXPECT_GT(connected.load(), 0);

    ASSERT_EQ(set_websocket(true), ombi::protocol::Result::SUCCESS);
    ASSERT_TRUE(eventually([&] { return websocket_server::instance()->port() == port_; }));
    ws_raw_client client(port_);
    EXPECT_NE(client.handshake("", "json").find("101"), std::string::npos);
    // A stop of listening is the server's own: it never accepts on a closed socket.
    for (const auto& line : log_->lines())
        EXPECT_EQ(line.message.find("handle_accept error: Bad file descriptor"), std::string::npos)
            << line.message;
}

} // namespace
} // namespace ombi::api::testing
