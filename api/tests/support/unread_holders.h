#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "api_fixture.h"

namespace ombi::api::testing {

// Connections of a second process of this user (the test program run again as a child) that
// each get messages of HELD_BYTES and never read them: what a limit of all connections' unread
// bytes must let go of before a client that reads.
class unread_holders {
public:
    enum class server { pipe, websocket };
    // What each connection is sent: a broadcast on HOLD_PATH, which it subscribed to (the test
    // broadcasts it once wait_ready() is true), or the reply it asks for on LARGE_PATH at ask().
    enum class holding { broadcast, reply };

    static constexpr std::size_t HELD_BYTES = 3900000; // under 4 MiB with its envelope
    static constexpr const char* HOLD_PATH = "/test/hold";
    // The route the connections ask for their replies: it answers a GET with a result of
    // HELD_BYTES of text, without their sending as much.
    static constexpr const char* LARGE_PATH = "/test/large";
    static test_endpoint::registrar large_replies();

    // `address`: the pipe's socket path, or the websocket's port. With `fill_first` each
    // connection first asks for one reply of LARGE_PATH, one connection after the other: for a
    // socket that takes a whole message (a TCP socket's send buffer grows to 4 MiB), so that
    // the next waits in the server. `folder` is the test's own: the child says there how far it
    // is.
    unread_holders(server kind, const std::string& address, std::size_t count, holding what,
                   bool fill_first, const std::filesystem::path& folder);
    // Ends the child (and with it its connections).
    ~unread_holders();
    unread_holders(const unread_holders&) = delete;
    unread_holders& operator=(const unread_holders&) = delete;

    // Every connection is in and greeted, subscribed, and has its filler (within `limit`).
    bool wait_ready(std::chrono::milliseconds limit = std::chrono::seconds(120));
    // Has each connection ask for its reply.
    void ask();
    // Every connection has the head of a message in its socket, or was closed.
    bool wait_holding(std::chrono::milliseconds limit = std::chrono::seconds(120));

private:
    bool wait_for(const char* mark, std::chrono::milliseconds limit);

    std::filesystem::path folder_;
    int pid_ = -1;
};

} // namespace ombi::api::testing
