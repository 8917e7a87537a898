#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <ombi/api/connection_limits.h>
#include <ombi/platform/kit/async_io.h>
#include <ombi/router/request_group.h>
#include <ombi/util/frame.h>

namespace ombi::api {

// The `what` of the NOT_READY answer to a request that was not served: the connection was full
// when the router came to it (request_group).
inline constexpr const char* UNSERVED_REFUSAL =
    "not served: the replies sent before it wait unread; ask again once they are read";

// One accepted connection of the pipe server: cuts the incoming bytes into frames and writes
// frames back. Events start only once the object is owned (attach), and each event holds a
// reference, so an owner may drop it from inside its own callback.
class pipe_connection : public ombi::platform::stream_event_sink,
                        public std::enable_shared_from_this<pipe_connection> {
public:
    using message_callback = std::function<void(pipe_connection&, const ombi::util::Message&)>;
    using close_callback = std::function<void(pipe_connection&)>;
    using error_callback = std::function<void(pipe_connection&, const std::exception&)>;
    // The bytes of the frame not yet whole that the connection holds, each time they change
    // (0 once the frame is whole); from the queue's event thread.
    using unfinished_callback = std::function<void(pipe_connection&, std::size_t)>;

    pipe_connection(std::shared_ptr<ombi::platform::local_stream> stream,
                    ombi::platform::async_io_queue& queue);
    ~pipe_connection() override;

    void set_callbacks(message_callback on_message, close_callback on_close,
                       error_callback on_error);
    // Before attach().
    void set_unfinished_callback(unfinished_callback on_unfinished);
    // What this program holds unsent for the peer, each time it changes; on the thread that
    // wrote or sent. Before attach().
    using unread_callback = std::function<void(pipe_connection&, std::size_t)>;
    void set_unread_callback(unread_callback on_unread);
    void attach();

    // A message is queued whole when what waits unread behind the one being written, with it,
    // comes to at most MAX_UNSENT, or when nothing waits at all: a client that reads its
    // replies gets each, up to the frame limit.
    enum class offered { sent, no_room, closed };
    // A reply: with no room nothing is sent and the connection stays (the caller answers
    // with something smaller).
    offered offer(const std::vector<std::uint8_t>& bytes);
    // Writes one frame (or its bytes); false when the connection has ended. With no room the
    // peer has left too much unread and is disconnected (the close comes as an event).
    bool send(const ombi::util::Message& frame);
    bool send_bytes(const std::vector<std::uint8_t>& bytes);

    // Bytes sent that the peer has not read: what waits here and in the socket.
    std::size_t unread_by_peer() const;
    // When a frame last came from the peer, in the order of all connections' arrivals (at
    // the accept, before any).
    std::uint64_t last_active() const { return last_active_.load(); }

    // A request of this client went into the router / came back (after its reply was
    // queued). At MAX_IN_FLIGHT the frames after it wait, and reading pauses, until one comes
    // back; reading also pauses while more than PAUSE_UNSENT bytes of replies wait unread.
    // Once a reply finds no room (what waits unread is past MAX_UNSENT) the connection is full
    // until all that waited has gone to the socket (its peer reads): meanwhile no frame is read
    // or handed on, and its requests still waiting in the router are answered NOT_READY
    // without being served (requests()).
    void request_started();
    void request_finished();
    // What this client has asked of the router; withdrawn as the connection ends, so that the
    // router drops what it has not served yet.
    const ombi::router::request_group_ptr& requests() const { return requests_; }
    bool is_full() const;

    static constexpr std::size_t MAX_IN_FLIGHT = 256;
    static constexpr std::size_t MAX_UNSENT = MAX_UNREAD_BYTES_PER_CONNECTION;
    static constexpr std::size_t PAUSE_UNSENT = 1u << 20;
    // Ends the connection: no event follows once it returns (unless called from one).
    void close();

    // "%p" of this object: the client id of subscriptions and integration records.
    const std::string& id() const { return id_; }
    const std::shared_ptr<ombi::platform::local_stream>& stream() const { return stream_; }

    void handle_stream_read(ombi::platform::local_stream& stream, const std::uint8_t* data,
                            std::size_t size) override;
    void handle_stream_disconnect(ombi::platform::local_stream& stream) override;
    void handle_stream_error(ombi::platform::local_stream& stream,
                             const std::exception& error) override;
    void handle_stream_drained(ombi::platform::local_stream& stream) override;
    void handle_stream_sent(ombi::platform::local_stream& stream, std::size_t waiting) override;

    static constexpr std::size_t READ_BUFFER_SIZE = 0x4000;

private:
    void fail(const std::exception& error);
    void on_frame(const ombi::util::Message& frame);
    void deliver(const ombi::util::Message& frame);
    // Hands on the frames that wait while the limit allows, then pauses or resumes reading.
    void pump();
    // Tells the owner what waits unsent now.
    void report_unread();
    // A reply found no room.
    void become_full();
    // The router drops what this client asked for and was not served yet.
    void withdraw_requests();

    const std::shared_ptr<ombi::platform::local_stream> stream_;
    ombi::platform::async_io_queue& queue_;
    std::string id_;
    std::mutex callbacks_mutex_;
    message_callback on_message_;
    close_callback on_close_;
    error_callback on_error_;
    unfinished_callback on_unfinished_;
    ombi::util::frame_reader reader_;
    std::size_t unfinished_ = 0; // the event thread's: what reader_ holds of a frame
    unread_callback on_unread_;
    std::mutex report_mutex_; // one report at a time, each of what waits as it is taken

    std::mutex send_mutex_;          // the two below, and one write at a time
    std::uint64_t handed_ = 0;       // bytes ever given to the stream
    std::deque<std::uint64_t> ends_; // where each message not wholly sent ends in them
    std::atomic<std::uint64_t> last_active_;
    std::once_flag ended_;

    const ombi::router::request_group_ptr requests_ =
        std::make_shared<ombi::router::request_group>(UNSERVED_REFUSAL);
    mutable std::mutex flow_mutex_; // the four below
    std::deque<ombi::util::Message> held_;
    std::size_t in_flight_ = 0;
    bool pumping_ = false;
    bool full_ = false;
};

} // namespace ombi::api
