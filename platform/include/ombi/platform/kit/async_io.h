#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

// Local (Unix-domain) stream sockets with an event thread that reads them and tells an event
// sink what happened. They stand where the program's named pipes stand: a pipe named
// "\\.\pipe\<name>" is the socket <runtime folder>/<name>.

namespace ombi::platform {

class async_io_queue;
class local_address;
class local_stream;

// A stream failure (connect, read, write), with the system's error number when there is one.
class io_error : public std::runtime_error {
public:
    explicit io_error(const std::string& what, int error_number = 0)
        : std::runtime_error(what), error_number_(error_number) {}
    int error_number() const { return error_number_; }

private:
    int error_number_;
};

// Receives the events of the streams attached to a queue. The calls come from the queue's
// event thread, one at a time per stream, and must not block it for long.
class stream_event_sink {
public:
    virtual ~stream_event_sink() = default;
    virtual void handle_stream_read(local_stream& stream, const std::uint8_t* data,
                                    std::size_t size) = 0;
    // The other side closed the connection. No more events follow for this stream.
    virtual void handle_stream_disconnect(local_stream& stream) = 0;
    // The stream failed. No more events follow for this stream.
    virtual void handle_stream_error(local_stream& stream, const std::exception& error) = 0;
    // Everything that waited unsent has gone to the socket (after a write had to wait).
    virtual void handle_stream_drained(local_stream& stream) {}
    // Some of what waited unsent went to the socket; `waiting` bytes still wait (0 comes
    // before handle_stream_drained).
    virtual void handle_stream_sent(local_stream& stream, std::size_t waiting) {}
};

// One connected stream socket. Writes never block the caller: what the socket does not take
// at once waits in the stream and is sent by the event thread (or, for a stream that is not
// attached to a queue, by the writing call itself).
class local_stream : public std::enable_shared_from_this<local_stream> {
public:
    ~local_stream();
    local_stream(const local_stream&) = delete;
    local_stream& operator=(const local_stream&) = delete;

    // Connects to the socket of a pipe name (the "\\.\pipe\" prefix, when present, is
    // dropped) in the runtime folder. Refuses a server that runs as another user. Waits at
    // most two seconds for room when the server's queue of newcomers is full (io_error with
    // EAGAIN then). In the user's temporary folder the socket is reached through that folder as
    // it is held; elsewhere by its path, or, when that is too long for an address, through its
    // folder opened once and checked (private to the user). Throws io_error.
    static std::shared_ptr<local_stream> connect(std::string_view pipe_name);
    // The same for a socket at `socket`: its folder is walked from the root that holds it
    // (split_at_known_root) without following a link.
    static std::shared_ptr<local_stream> connect_path(const std::filesystem::path& socket);
    // Two connected ends (socketpair), for in-process use and tests.
    static std::pair<std::shared_ptr<local_stream>, std::shared_ptr<local_stream>> pair();
    // Takes ownership of a connected socket.
    static std::shared_ptr<local_stream> adopt(int fd);

    // Queues bytes for sending. False when the stream is closed, broken, or when these bytes
    // with those that wait unsent already come to more than the stream's limit (a single
    // write larger than the limit is refused too); a refused write sends nothing.
    bool write(const void* data, std::size_t size);
    // The limit of bytes waiting unsent (max_pending_write until set).
    void set_pending_write_limit(std::size_t limit);
    std::size_t pending_write() const;

    // While paused, the queue reads nothing from the stream (what arrives waits in the
    // socket, and the peer's writes stall once its buffers are full); an end of the stream is
    // still reported.
    void pause_reading(bool paused);
    bool is_reading_paused() const;

    // Ends both directions without closing the socket: the queue's event thread then sees
    // the end and reports it. Safe from any thread, also while an event is delivered.
    void shutdown();

    // Closes the socket; a stream attached to a queue is detached first.
    void close();
    bool is_open() const;
    bool is_attached() const;

    // Credentials of the process at the other end (from the socket).
    pid_t peer_pid() const { return peer_pid_; }
    uid_t peer_uid() const { return peer_uid_; }

    int native_handle() const { return fd_; }

    static constexpr std::size_t max_pending_write = 64u << 20;

private:
    // Connects to `socket` (as shown) at `reached` (the address it is reached by).
    static std::shared_ptr<local_stream> connect_at(const std::filesystem::path& socket,
                                                    const local_address& reached);
    friend class async_io_queue;
    explicit local_stream(int fd);
    bool flush_locked(); // sends what waits; false on a broken socket
    // Asks the queue for write events while bytes wait, and for reads unless paused.
    void update_interest_locked(bool force = false);

    mutable std::mutex mutex_;
    int fd_ = -1;
    pid_t peer_pid_ = 0;
    uid_t peer_uid_ = static_cast<uid_t>(-1);
    bool broken_ = false;
    async_io_queue* queue_ = nullptr; // set while attached
    std::uint64_t registration_ = 0;
    bool write_interest_ = false;
    bool ending_ = false; // its last event is being delivered
    bool read_paused_ = false;
    std::size_t pending_limit_ = max_pending_write;
    std::vector<std::uint8_t> pending_;
    std::size_t pending_offset_ = 0;
};

// The event thread. Streams are attached with a sink and a read buffer size; the thread reads
// whatever arrives and hands it to the sink. The queue keeps the stream alive while attached;
// the sink is not owned and must outlive its attachment.
class async_io_queue {
public:
    async_io_queue();
    ~async_io_queue();
    async_io_queue(const async_io_queue&) = delete;
    async_io_queue& operator=(const async_io_queue&) = delete;

    // The process-wide queue, started on first use.
    static async_io_queue& global();

    void attach(const std::shared_ptr<local_stream>& stream, stream_event_sink* sink,
                std::size_t read_buffer_size = 0x4000);
    // After detach returns, no event for the stream is being delivered or will be, its last
    // one (the disconnect or the error) included, so that its sink may go (unless it is called
    // from a sink call on the event thread, which is allowed and returns at once). close() of
    // the stream detaches it the same way.
    void detach(local_stream& stream);

    // Stops the thread; streams still attached are detached without events.
    void stop();

private:
    struct impl;
    friend class local_stream;
    int poll_handle() const;
    std::unique_ptr<impl> impl_;
};

// The listening side: a socket in the runtime folder, mode 0600, that accepts connections of
// the same user only.
class local_stream_server {
public:
    // Binds <runtime folder>/<pipe name without "\\.\pipe\">. A stale socket left by a dead
    // server of the same user is replaced; a live one makes this throw io_error (EADDRINUSE),
    // also one whose queue of newcomers is full: the look at it never waits on its owner.
    static std::unique_ptr<local_stream_server> for_pipe(std::string_view pipe_name);
    // Binds a socket path whose folder is private to the user.
    static std::unique_ptr<local_stream_server> at_path(const std::filesystem::path& socket);
    ~local_stream_server();
    local_stream_server(const local_stream_server&) = delete;
    local_stream_server& operator=(const local_stream_server&) = delete;

    // Waits up to `timeout` for a connection; null on time-out or after close(). Connections
    // of other users are dropped. Throws io_error on a failed socket.
    std::shared_ptr<local_stream> accept(std::chrono::milliseconds timeout);

    // Stops listening and removes the socket file; a thread blocked in accept() returns null.
    void close();

    const std::filesystem::path& path() const { return path_; }

    // Whether the file of `device` and `inode` (as fstatat gives them, without following a
    // link) is the socket a server of this process listens on now.
    static bool listens_at(dev_t device, ino_t inode);

private:
    local_stream_server() = default;
    // Binds `socket`'s name in the open folder `folder` (taken over, closed with the server).
    void open(const std::filesystem::path& socket, int folder);
    std::filesystem::path path_;
    // The socket's folder, opened once and checked: the name is looked at, bound, narrowed
    // and removed in it, so a folder swapped for a link meanwhile is not gone through.
    int folder_ = -1;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    // The socket file bound, as listens_at() knows it while the server listens.
    dev_t bound_device_ = 0;
    ino_t bound_inode_ = 0;
    bool bound_known_ = false;
    std::mutex mutex_;
};

// Whether a server at `socket` running as `own_uid` serves a connected process: only the
// programs of its own user are served. A refusal is logged (channel "platform", Warning) with
// the process and its user; accept() applies this to every connection.
bool peer_is_this_user(uid_t peer_uid, pid_t peer_pid, uid_t own_uid,
                       const std::filesystem::path& socket);

// "\\.\pipe\name" or "name" -> <runtime folder>/name. Throws io_error on a name with a
// slash or backslash, a control character, "." or "..", an empty name, or a name too long for a
// socket address however it is reached (more than 82 bytes: the runtime folder's path itself may
// be of any length); its text shows the name with control bytes as \xNN.
std::filesystem::path socket_path_for_pipe(std::string_view pipe_name);

} // namespace ombi::platform
