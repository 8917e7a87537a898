#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>

#include <ombi/api/connection_limits.h>
#include <ombi/platform/accept_backoff.h>
#include <ombi/platform/clock.h>
#include <ombi/util/non_copyable.h>
#include <ombi/util/singleton.h>

namespace ombi::router {
class endpoint_base;
} // namespace ombi::router

// The local API over a websocket on 127.0.0.1 for local pages: the same envelopes as the pipe,
// one per websocket message, JSON text or binary protobuf as the handshake's subprotocol says.

namespace ombi::api {

struct websocket_server_options {
    // Every wait of the server: the retry of a taken port, the wait for it to listen.
    ombi::platform::clock* clock = nullptr;
    // The uid of the program behind a peer's TCP address, asked at the accept. Null asks the
    // kernel about the connection. A peer of another user, or whose uid is unknown, is closed
    // there: it is not counted, takes no turn of the pace and has nothing read. So is one
    // whose peer has already ended it (it waited in the backlog), before it is asked.
    std::function<std::optional<uid_t>(const std::string& peer_address, std::uint16_t peer_port,
                                       const std::string& local_address, std::uint16_t local_port)>
        peer_uid;
    // Connections of this user served at once, counted from their TCP accept on. At the limit
    // a new one takes the slot of the one longest in its handshake or, with all past theirs,
    // of an established one: first one whose peer leaves what it was sent unread, then one of
    // the process holding the most, then the one idle the longest. The one that gives way is
    // closed.
    std::size_t max_connections = MAX_CONNECTIONS;
    // Connections of one process (as the kernel names the peer's socket) served at once; the
    // handshake of one more is refused (503).
    std::size_t max_connections_per_process = MAX_CONNECTIONS_PER_PROCESS;
    // Which process holds each of the peers' sockets (by inode; those found). Null walks
    // /proc. It is asked only when a decision needs the processes (a newcomer with this
    // user's connections at the share of one process, or at the limit with none in its
    // handshake), on a thread of its own, at most once in `process_lookup_interval` (on
    // `clock`), about all connections not yet known at once; a newcomer whose process is
    // needed waits unstarted, in order, for the answer.
    std::function<std::map<std::uint64_t, pid_t>(const std::set<std::uint64_t>& inodes)>
        processes_holding;
    std::chrono::milliseconds process_lookup_interval = std::chrono::seconds(1);
    // What all connections may hold of messages not yet whole; past it, the connection whose
    // message has not grown for longest is closed, with a line. (A message may be
    // MAX_MESSAGE_BYTES long.)
    std::size_t max_unfinished_bytes = MAX_UNFINISHED_BYTES;
    // What all connections may hold of messages waiting unsent; past it, the connection whose
    // peer has read nothing of them for longest is closed, with a line.
    std::size_t max_unread_bytes = MAX_UNREAD_BYTES;
    // How fast this user's connections that keep coming are accepted (on `clock`); the rest
    // wait in the backlog for their turn. Those of other users take no turn.
    ombi::platform::accept_pace pace;
};

class websocket_server : public ombi::util::singleton<websocket_server>,
                         private ombi::util::non_copyable {
public:
    websocket_server(std::uint16_t first_port, std::uint16_t last_port, bool restrict_paths);
    websocket_server(std::uint16_t first_port, std::uint16_t last_port, bool restrict_paths,
                     websocket_server_options options);
    // Stops, joins the worker and waits for a reply or broadcast being delivered.
    ~websocket_server() override;

    // Starts the worker, which listens (retrying a taken port once a second) and serves;
    // nothing while the worker runs.
    void start();
    // Ends the listen retries and the I/O loop.
    void stop();
    void stop_accepting_new_connections();
    // Waits until the server listens, or the stop, or `limit` on the server's clock; returns
    // whether it listens.
    bool wait_until_running(std::chrono::milliseconds limit);
    void join();

    // The port listened on; 0 while not listening.
    std::uint16_t port() const;
    // The bytes connections hold of messages not yet whole, as the limit counts them.
    std::size_t unfinished_bytes() const;
    // The bytes waiting unsent for the connections, as the limit counts them.
    std::size_t unread_bytes() const;

    // For jobs that run on another thread than the one that destroys the server: they act on
    // the server that exists when they run, if any, and hold on to its state for the call, so
    // that a destroy() meanwhile neither frees it under them nor is undone (a server that was
    // destroyed does not start again).
    // Starts it and waits at most `wait` (on its clock) for it to listen; a server that does
    // not listen by then is logged and keeps trying.
    static void start_instance(std::chrono::milliseconds wait);
    // Stops it and joins its worker.
    static void stop_instance();

    void on_create() override;
    void on_destroy() override;

    class impl;

private:
    std::shared_ptr<impl> impl_;
};

// The endpoint "websocket_server_endpoint": its start starts the server singleton and waits
// at most `start_wait` (on the server's clock) for it to listen, then completes: a taken port
// is retried by the worker, not by the shared background queue. Its stop stops the server
// and joins its worker.
std::unique_ptr<ombi::router::endpoint_base>
make_websocket_server_endpoint(std::chrono::milliseconds start_wait = std::chrono::seconds(5));

} // namespace ombi::api
