// What an accept of the websocket server costs and whom it keeps out: the peer's process is
// looked up only where a share or the limit needs it, and a connection whose peer has gone takes
// no turn of the pace. And the bound of what may wait unread for one connection, new message
// included.
#include <ombi/api/websocket_server.h>

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <unistd.h>
#include <vector>

#include <google/protobuf/any.pb.h>

#include <ombi/platform/tcp_peer.h>
#include <ombi/router/message_protocol.h>
#include <ombi/testing/eventually.h>
#include <ombi/util/background.h>
#include <ombi/util/feature_flags.h>

#include "support/api_fixture.h"
#include "support/ws_raw_client.h"

namespace ombi::api::testing {
namespace {

using ombi::testing::eventually;

class WebsocketAccept : public api_fixture {
protected:
    void SetUp() override {
        api_fixture::SetUp();
        ombi::util::create_background_queue();
        ombi::util::feature_flags::features::create();
        add_standard_endpoint();
        port_ = free_port();
    }
    void TearDown() override {
        returns_within("websocket_server::destroy (its stop must end the I/O loop)", STOP_LIMIT,
                       [] { websocket_server::destroy(); });
        ombi::util::feature_flags::features::destroy();
        api_fixture::TearDown();
        ombi::util::destroy_background_queue();
    }
    websocket_server* start(websocket_server_options options = {}) {
        start_router();
        auto* server = websocket_server::create(port_, port_, false, std::move(options));
        server->start();
        EXPECT_TRUE(server->wait_until_running(std::chrono::seconds(10)));
        EXPECT_TRUE(eventually([&] { return server->port() == port_; }));
        return server;
    }
    static std::string protobuf_of(const Message& m) {
        return ombi::router::message_protocol::create("protobuf")->serialize(m);
    }

    std::uint16_t port_ = 0;
    // The clock of a test's server: it outlives the server, which goes in TearDown.
    ombi::platform::manual_clock manual_clock_;
};

// The server's walks of /proc, as a test sees them: each look-up and what it asked about.
struct process_lookups {
    std::mutex mutex;
    std::vector<std::size_t> asked; // sockets asked about, one entry a look-up

    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return asked.size();
    }
    std::size_t last() {
        std::lock_guard<std::mutex> lock(mutex);
        return asked.empty() ? 0 : asked.back();
    }
};

// With the default options one process gets 32 connections and its 33rd handshake is refused
// (503). Short of that share no process is looked up at all; past it every newcomer needs its
// process, and the look-ups come at most once an interval, each for all waiting at once.
TEST_F(WebsocketAccept, OneProcessGetsItsShareAndProcessesAreLookedUpOnlyThereOnceAnInterval) {
    ombi::platform::manual_clock& clock = manual_clock_;
    process_lookups lookups;
    websocket_server_options options;
    options.clock = &clock;
    options.processes_holding = [&](const std::set<std::uint64_t>& inodes) {
        {
            std::lock_guard<std::mutex> lock(lookups.mutex);
            lookups.asked.push_back(inodes.size());
        }
        return ombi::platform::processes_holding_sockets(inodes);
    };
    start(options);
    std::vector<std::unique_ptr<ws_raw_client>> held;
    for (std::size_t i = 0; i < MAX_CONNECTIONS_PER_PROCESS; ++i) {
        SCOPED_TRACE(i);
        held.push_back(std::make_unique<ws_raw_client>(port_));
        ASSERT_EQ(held.back()->handshake("", "json").substr(0, 12), "HTTP/1.1 101");
    }
    EXPECT_EQ(lookups.count(), 0u) << "no process can be over its share yet";
    // The next needs its process: one look-up, for it and all the others.
    ws_raw_client over(port_);
    EXPECT_EQ(over.handshake("", "json").substr(0, 12), "HTTP/1.1 503");
    EXPECT_EQ(lookups.count(), 1u);
    EXPECT_EQ(lookups.last(), MAX_CONNECTIONS_PER_PROCESS + 1);
    EXPECT_EQ(log_->count("Refusing websocket connections of process " +
                          std::to_string(::getpid()) + ": it has " +
                          std::to_string(MAX_CONNECTIONS_PER_PROCESS) +
                          " open, the most one process may have.\n"),
              1);
    // Two more within the interval wait for its end, and are then looked up: each end of an
    // interval looks up all asked about by then. Whether the server has accepted the second
    // when the first's wait begins is the kernel's and the I/O thread's affair (under load it
    // may not have), so one asked about after a look-up began waits for the next interval's
    // end: the clock is stepped interval by interval until both were looked up.
    const std::string request = ws_raw_client::handshake_request(port_, "", "json");
    std::vector<std::unique_ptr<ws_raw_client>> later;
    for (int i = 0; i < 2; ++i) {
        later.push_back(std::make_unique<ws_raw_client>(port_));
        ASSERT_TRUE(later.back()->write(request));
    }
    std::size_t intervals = 0;
    std::size_t looked_up = 0; // of the later ones, asked about in the look-ups since
    while (looked_up < later.size() && intervals < later.size()) {
        ASSERT_TRUE(clock.wait_for_waiters(1)) << "no look-up waits for the interval's end";
        EXPECT_EQ(lookups.count(), 1 + intervals) << "looked up again within the interval";
        clock.advance(options.process_lookup_interval);
        ++intervals;
        ASSERT_TRUE(eventually([&] { return lookups.count() == 1 + intervals; }));
        looked_up += lookups.last();
    }
    EXPECT_EQ(looked_up, later.size());
    for (auto& c : later)
        EXPECT_EQ(c->response_head().substr(0, 12), "HTTP/1.1 503");
    EXPECT_EQ(lookups.count(), 1 + intervals);
    for (auto& c : held)
        EXPECT_FALSE(c->wait_closed(std::chrono::milliseconds(10)));
}

// A connection whose peer has gone while it waited in the backlog takes no turn of the pace:
// with one turn left, a live client behind 200 that connected and closed is served with it.
TEST_F(WebsocketAccept, APeerThatHasGoneTakesNoTurnOfThePace) {
    ombi::platform::manual_clock& clock = manual_clock_;
    websocket_server_options options;
    options.clock = &clock;
    options.pace.burst = 1;
    start(options);
    ws_raw_client first(port_); // the burst's one turn
    ASSERT_EQ(first.handshake("", "json").substr(0, 12), "HTTP/1.1 101");
    ASSERT_TRUE(clock.wait_for_waiters(1)) << "the server does not wait for its next turn";
    for (int i = 0; i < 200; ++i)
        ws_raw_client gone(port_);
    ws_raw_client fresh(port_);
    ASSERT_TRUE(fresh.write(ws_raw_client::handshake_request(port_, "", "json")));
    clock.advance(options.pace.interval()); // one turn more
    EXPECT_EQ(fresh.response_head(std::chrono::seconds(10)).substr(0, 12), "HTTP/1.1 101");
}

// What waits unread for a subscriber that never reads is bounded with the new message in it:
// behind a message it will never take whole (6 MiB, more than the sockets hold: about 4 MiB
// here), four of just under 1 MiB wait (just under 4 MiB), and the fifth, which would take it
// past 4 MiB, ends the connection instead of waiting. A broadcast of megabytes takes seconds
// through the router and its log lines, sanitized, on loaded cores: each is waited for a minute.
constexpr std::chrono::seconds WS_BROADCAST_LIMIT{60};

TEST_F(WebsocketAccept, ASubscriberThatNeverReadsIsClosedByTheBroadcastThatWouldPassTheBound) {
    auto* server = start();
    ws_raw_client silent(port_);
    ASSERT_EQ(silent.handshake("", "protobuf").substr(0, 12), "HTTP/1.1 101");
    ASSERT_TRUE(silent.next_frame()); // the greeting
    ASSERT_TRUE(silent.send_frame(2, protobuf_of(envelope(Message::SUBSCRIBE, "/api/big"))));
    // Its frames are taken in order: once this is answered it is subscribed.
    ASSERT_TRUE(silent.send_frame(2, protobuf_of(envelope(Message::GET, "/test/echo", "in"))));
    ASSERT_TRUE(silent.next_frame());
    ASSERT_TRUE(eventually([&] { return server->unread_bytes() == 0; }));

    const auto broadcast_held = [&](std::size_t size) {
        const std::size_t before = server->unread_bytes();
        ombi::protocol::Result body;
        body.set_what(std::string(size, 'b'));
        ombi::router::broadcast("/api/big", &body);
        EXPECT_TRUE(
            eventually([&] { return server->unread_bytes() > before; }, WS_BROADCAST_LIMIT));
        return server->unread_bytes() - before;
    };
    const std::size_t being_written = broadcast_held(6u << 20);
    ASSERT_GT(being_written, 6u << 20);
    std::size_t waiting = 0;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        waiting += broadcast_held((1u << 20) - 4096);
        EXPECT_EQ(server->unread_bytes(), being_written + waiting);
    }
    EXPECT_LE(waiting, MAX_UNREAD_BYTES_PER_CONNECTION);
    EXPECT_GT(waiting + waiting / 4, MAX_UNREAD_BYTES_PER_CONNECTION);
    EXPECT_EQ(log_->count("more than 4194304 bytes wait unread."), 0);

    ombi::protocol::Result body;
    body.set_what(std::string((1u << 20) - 4096, 'b'));
    ombi::router::broadcast("/api/big", &body);
    EXPECT_TRUE(eventually(
        [&] {
            for (const auto& line : log_->lines())
                if (line.message.find("more than 4194304 bytes wait unread") != std::string::npos)
                    return true;
            return false;
        },
        WS_BROADCAST_LIMIT));
    EXPECT_TRUE(eventually([&] { return server->unread_bytes() == 0; }, WS_BROADCAST_LIMIT));
}

} // namespace
} // namespace ombi::api::testing
