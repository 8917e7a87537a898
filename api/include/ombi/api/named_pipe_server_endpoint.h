#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <ombi/api/websocket_server.h>
#include <ombi/platform/clock.h>

namespace ombi::router {
class endpoint_base;
} // namespace ombi::router

namespace ombi::api {

struct named_pipe_server_endpoint_options {
    ombi::platform::clock* clock = nullptr;
    // How long the websocket endpoint's start waits for the server to listen.
    std::chrono::milliseconds websocket_start_wait = std::chrono::seconds(5);
    // Given to every websocket server it creates.
    websocket_server_options websocket;
};

// The endpoint "named_pipe_server_endpoint": its start and stop start and stop the pipe
// server singleton (when there is one) on the background queue, and it serves
// "/api/websocket_server" (GET: whether the websocket server exists; SET {start}: creates it,
// with these ports and restrict flag, or stops and destroys it).
std::unique_ptr<ombi::router::endpoint_base>
make_named_pipe_server_endpoint(std::uint16_t first_port, std::uint16_t last_port,
                                bool restrict_paths,
                                named_pipe_server_endpoint_options options = {});

} // namespace ombi::api
