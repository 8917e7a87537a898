#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ombi::api::testing {

// A websocket client built on the same library as the server, for tests that exchange
// messages as a page's script would; ws_raw_client is for tests about the handshake's bytes.
class ws_client {
public:
    enum opcode { TEXT = 1, BINARY = 2 };
    struct message {
        int opcode = 0;
        std::string payload;
    };

    // Starts the handshake with ws://127.0.0.1:<port>/, asking for `protocols` in that order;
    // an empty origin sends none.
    ws_client(std::uint16_t port, const std::vector<std::string>& protocols,
              const std::string& origin = std::string());
    // Closes normally when still open, and waits (a bounded time) for the end.
    ~ws_client();
    ws_client(const ws_client&) = delete;
    ws_client& operator=(const ws_client&) = delete;

    // True once the handshake has succeeded; false when it failed or took longer than `limit`.
    bool wait_open(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The subprotocol the server chose; empty before the open.
    std::string subprotocol() const;
    // The HTTP status of a refused handshake; 0 while none came.
    int refused_status() const;

    bool send(int opcode, const std::string& payload);
    std::optional<message> next_message(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The close code the server sent, once the connection has ended (within `limit`); -1 when
    // it ended without one, nullopt when it has not ended.
    std::optional<int> wait_closed(std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    struct state;
    std::unique_ptr<state> state_;
};

} // namespace ombi::api::testing
