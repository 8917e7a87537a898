#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <ombi/api/client_check.h>
#include <ombi/api/connection_limits.h>
#include <ombi/platform/accept_backoff.h>
#include <ombi/util/non_copyable.h>
#include <ombi/util/singleton.h>

namespace ombi::platform {
class async_io_queue;
class clock;
} // namespace ombi::platform

// The local API over the per-user socket that stands for the named pipe: framed envelopes
// from the user's other programs go into the router, every reply goes back in the client's
// encoding, subscriptions fan broadcasts out, and the integration a client activated is
// deactivated when it goes.

namespace ombi::api {

struct named_pipe_server_options {
    // The event queue of the connections; null is the process-wide one.
    ombi::platform::async_io_queue* queue = nullptr;
    // Connections served at once (the pipe's instance limit). At the limit a new one takes
    // the place of one that is closed: first one whose peer leaves what it was sent unread,
    // then one of the process that holds the most, then the one idle the longest.
    std::size_t max_connections = MAX_CONNECTIONS;
    // Decides on a connecting program when the check is on: why it is refused, or nothing
    // when it may connect. Null is the installed check (IsInternalClient).
    std::function<std::optional<std::string>(const client_executable&)> client_check;
    // The waits between attempts to accept while the process is out of descriptors; null is
    // the real clock.
    ombi::platform::clock* clock = nullptr;
    // Connections of one process (by the socket's peer credentials) served at once; one more
    // of that process is closed at once, with a line for each time it comes to the limit.
    std::size_t max_connections_per_process = MAX_CONNECTIONS_PER_PROCESS;
    // What all connections may hold of frames not yet whole; past it, the connection whose
    // frame has not grown for longest is closed, with a line.
    std::size_t max_unfinished_bytes = MAX_UNFINISHED_BYTES;
    // What all connections may hold of messages waiting unread; past it, the connection whose
    // peer has read nothing of them for longest is closed, with a line.
    std::size_t max_unread_bytes = MAX_UNREAD_BYTES;
    // How fast connections that keep coming are accepted (on `clock`); the rest wait in the
    // backlog for their turn.
    ombi::platform::accept_pace pace;
};

class named_pipe_server : public ombi::util::singleton<named_pipe_server>,
                          private ombi::util::non_copyable {
public:
    // Opens nothing yet. `pipe_name` is the socket's name in the runtime folder ("\\.\pipe\"
    // prefix allowed).
    named_pipe_server(const std::string& pipe_name, bool check_client_signature);
    named_pipe_server(const std::string& pipe_name, bool check_client_signature,
                      named_pipe_server_options options);
    // Stops, as stop() does.
    ~named_pipe_server() override;

    // Listens (a failure is logged and leaves the server without a socket); nothing when it
    // listens already.
    void start();
    // Stops listening and closes every connection; subscriptions and integration records stay.
    void stop();

    // For tests and diagnostics.
    std::size_t connection_count() const;
    std::size_t integration_count() const;
    std::size_t subscription_path_count() const;
    // The bytes the connections hold of frames not yet whole, as the limit counts them.
    std::size_t unfinished_bytes() const;
    // The bytes waiting unsent for the connections, as the limit counts them.
    std::size_t unread_bytes() const;

    class impl;

private:
    std::shared_ptr<impl> impl_;
};

} // namespace ombi::api
