#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace ombi::api::testing {

// A websocket client on a plain TCP socket, so that a test controls every byte of the
// handshake and of the frames.
class ws_raw_client {
public:
    explicit ws_raw_client(std::uint16_t port);
    ~ws_raw_client();
    ws_raw_client(const ws_raw_client&) = delete;
    ws_raw_client& operator=(const ws_raw_client&) = delete;

    bool write(const std::string& bytes);
    // The request of a handshake; an empty origin or protocol list leaves its header out.
    static std::string handshake_request(std::uint16_t port, const std::string& origin,
                                         const std::string& protocols);
    // Sends the handshake and returns the response's head (status line and headers).
    std::string handshake(const std::string& origin, const std::string& protocols);
    // The head of the response to a handshake sent with write(), or what came before the
    // connection ended or `limit` passed.
    std::string response_head(std::chrono::milliseconds limit = std::chrono::seconds(10));

    struct frame {
        int opcode = 0;
        std::string payload;
    };
    std::optional<frame> next_frame(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // One frame (final unless `fin` is false), masked as a client's must be.
    bool send_frame(int opcode, const std::string& payload, bool fin = true);
    // True once the server has closed the TCP connection (within `limit`).
    bool wait_closed(std::chrono::milliseconds limit = std::chrono::seconds(10));
    int fd() const { return fd_; }

private:
    // Reads more into the buffer, waiting up to `limit`; false on time-out or end.
    bool fill(std::chrono::milliseconds limit);

    int fd_ = -1;
    std::uint16_t port_;
    std::string buffer_;
    bool ended_ = false;
};

// A port on 127.0.0.1 that nothing listens on right now.
std::uint16_t free_port();

// A socket listening on 127.0.0.1:port, so that a server finds the port taken; -1 when it
// could not be had. The caller closes it.
int listen_on_loopback(std::uint16_t port);

} // namespace ombi::api::testing
