#include "pipe_connection.h"

#include <cstdio>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <ombi/util/logging.h>

namespace ombi::api {

using ombi::platform::local_stream;

namespace {

// The order of arrivals across connections: a connection's last is its place in it.
std::atomic<std::uint64_t> arrivals{0};

// What a stream may hold unsent at most: what may wait behind a message of the largest size.
constexpr std::size_t MOST_PENDING =
    pipe_connection::MAX_UNSENT + 12 + ombi::util::MAX_FRAME_PROTOCOL_LENGTH + MAX_MESSAGE_BYTES;

} // namespace

pipe_connection::pipe_connection(std::shared_ptr<local_stream> stream,
                                 ombi::platform::async_io_queue& queue)
    : stream_(std::move(stream)), queue_(queue), last_active_(++arrivals) {
    if (!stream_)
        throw std::invalid_argument("pipe_connection: no stream");
    char text[32];
    std::snprintf(text, sizeof text, "%p", static_cast<const void*>(this));
    id_ = text;
}

pipe_connection::~pipe_connection() {
    withdraw_requests();
    stream_->close();
}

void pipe_connection::withdraw_requests() {
    requests_->withdraw();
}

void pipe_connection::set_callbacks(message_callback on_message, close_callback on_close,
                                    error_callback on_error) {
    std::lock_guard<std::mutex> lock(callbacks_mutex_);
    on_message_ = std::move(on_message);
    on_close_ = std::move(on_close);
    on_error_ = std::move(on_error);
}

void pipe_connection::set_unfinished_callback(unfinished_callback on_unfinished) {
    on_unfinished_ = std::move(on_unfinished);
}

void pipe_connection::set_unread_callback(unread_callback on_unread) {
    on_unread_ = std::move(on_unread);
}

void pipe_connection::attach() {
    stream_->set_pending_write_limit(MOST_PENDING);
    queue_.attach(stream_, this, READ_BUFFER_SIZE);
}

bool pipe_connection::send(const ombi::util::Message& frame) {
    return send_bytes(ombi::util::encode_frame(frame));
}

pipe_connection::offered pipe_connection::offer(const std::vector<std::uint8_t>& bytes) {
    bool no_room = false;
    {
        std::lock_guard<std::mutex> lock(send_mutex_);
        const std::size_t pending = stream_->pending_write();
        // The messages wholly sent by now; the first left is the one being written.
        const std::uint64_t sent = handed_ - pending;
        while (!ends_.empty() && ends_.front() <= sent)
            ends_.pop_front();
        const std::uint64_t behind = ends_.empty() ? 0 : handed_ - ends_.front();
        if (pending != 0 && behind + bytes.size() > MAX_UNSENT)
            no_room = true;
        else if (!stream_->write(bytes.data(), bytes.size()))
            return offered::closed;
        else {
            handed_ += bytes.size();
            ends_.push_back(handed_);
        }
    }
    if (no_room) {
        become_full();
        return offered::no_room;
    }
    report_unread();
    return offered::sent;
}

void pipe_connection::become_full() {
    {
        std::lock_guard<std::mutex> lock(flow_mutex_);
        full_ = true;
        requests_->refuse_unserved(true);
        stream_->pause_reading(true);
    }
    // What waited may have gone to the socket before the flag was set, its drain reported
    // already; otherwise the drain comes and clears it.
    if (stream_->pending_write() == 0)
        handle_stream_drained(*stream_);
}

bool pipe_connection::is_full() const {
    std::lock_guard<std::mutex> lock(flow_mutex_);
    return full_;
}

bool pipe_connection::send_bytes(const std::vector<std::uint8_t>& bytes) {
    const offered result = offer(bytes);
    if (result == offered::sent)
        return true;
    if (result == offered::no_room && stream_->is_open()) {
        // The peer does not read what it is sent.
        OMBI_LOG_WARNING("api", "Closing connection %s: more than %zu bytes wait unread.\n",
                         id_.c_str(), MAX_UNSENT);
        stream_->shutdown();
    }
    return false;
}

std::size_t pipe_connection::unread_by_peer() const {
    int in_socket = 0;
    if (::ioctl(stream_->native_handle(), SIOCOUTQ, &in_socket) != 0 || in_socket < 0)
        in_socket = 0;
    return stream_->pending_write() + static_cast<std::size_t>(in_socket);
}

void pipe_connection::report_unread() {
    if (!on_unread_)
        return;
    std::lock_guard<std::mutex> lock(report_mutex_);
    on_unread_(*this, stream_->pending_write());
}

void pipe_connection::handle_stream_sent(local_stream& stream, std::size_t waiting) {
    const std::shared_ptr<pipe_connection> self = weak_from_this().lock();
    if (!self)
        return; // the last owner is letting it go: its destructor waits for this delivery
    report_unread();
}

void pipe_connection::request_started() {
    std::lock_guard<std::mutex> lock(flow_mutex_);
    ++in_flight_;
}

void pipe_connection::request_finished() {
    {
        std::lock_guard<std::mutex> lock(flow_mutex_);
        if (in_flight_ > 0)
            --in_flight_;
    }
    pump();
}

void pipe_connection::on_frame(const ombi::util::Message& frame) {
    {
        std::lock_guard<std::mutex> lock(flow_mutex_);
        if (pumping_ || !held_.empty() || in_flight_ >= MAX_IN_FLIGHT || full_) {
            held_.push_back(frame);
            stream_->pause_reading(true);
            return;
        }
    }
    deliver(frame);
}

void pipe_connection::deliver(const ombi::util::Message& frame) {
    message_callback callback;
    {
        std::lock_guard<std::mutex> lock(callbacks_mutex_);
        callback = on_message_;
    }
    if (callback)
        callback(*this, frame);
}

void pipe_connection::pump() {
    while (true) {
        ombi::util::Message next;
        {
            std::lock_guard<std::mutex> lock(flow_mutex_);
            if (pumping_)
                return; // the thread that pumps sees what changed
            if (held_.empty() || in_flight_ >= MAX_IN_FLIGHT || full_) {
                stream_->pause_reading(!held_.empty() || in_flight_ >= MAX_IN_FLIGHT || full_ ||
                                       stream_->pending_write() > PAUSE_UNSENT);
                return;
            }
            next = std::move(held_.front());
            held_.pop_front();
            pumping_ = true;
        }
        deliver(next);
        std::lock_guard<std::mutex> lock(flow_mutex_);
        pumping_ = false;
    }
}

void pipe_connection::handle_stream_drained(local_stream& stream) {
    const std::shared_ptr<pipe_connection> self = weak_from_this().lock();
    if (!self)
        return; // the last owner is letting it go: its destructor waits for this delivery
    {
        // The peer read: its requests are served again, and what it sent is read.
        std::lock_guard<std::mutex> lock(flow_mutex_);
        full_ = false;
        requests_->refuse_unserved(false);
    }
    pump();
}

void pipe_connection::close() {
    withdraw_requests();
    stream_->close();
}

void pipe_connection::handle_stream_read(local_stream& stream, const std::uint8_t* data,
                                         std::size_t size) {
    const std::shared_ptr<pipe_connection> self = weak_from_this().lock();
    if (!self)
        return; // the last owner is letting it go: its destructor waits for this delivery
    if (reader_.failed())
        return;
    last_active_ = ++arrivals;
    try {
        // What the reader keeps is what came and is not in a whole frame yet: a frame is its
        // three length words and the two fields.
        std::size_t completed = 0;
        reader_.feed(data, size, [this, &completed](const ombi::util::Message& frame) {
            completed += 12 + frame.protocol.size() + frame.payload.size();
            on_frame(frame);
        });
        const std::size_t unfinished = unfinished_ + size - completed;
        if (unfinished != unfinished_) {
            unfinished_ = unfinished;
            if (on_unfinished_)
                on_unfinished_(*this, unfinished);
        }
    } catch (const ombi::util::frame_error& e) {
        // The rest of the stream cannot be cut into frames any more.
        OMBI_LOG_ERROR("api", "Closing connection %s: %s\n", id_.c_str(), e.what());
        fail(e);
    }
}

void pipe_connection::handle_stream_disconnect(local_stream& stream) {
    const std::shared_ptr<pipe_connection> self = weak_from_this().lock();
    if (!self)
        return; // the last owner is letting it go: its destructor waits for this delivery
    OMBI_LOG_DEBUG("global", "%s\n", "Client disconnected.");
    withdraw_requests();
    std::call_once(ended_, [&] {
        close_callback callback;
        {
            std::lock_guard<std::mutex> lock(callbacks_mutex_);
            callback = on_close_;
        }
        if (callback)
            callback(*this);
    });
    stream_->close();
}

void pipe_connection::handle_stream_error(local_stream& stream, const std::exception& error) {
    const std::shared_ptr<pipe_connection> self = weak_from_this().lock();
    if (!self)
        return; // the last owner is letting it go: its destructor waits for this delivery
    OMBI_LOG_ERROR("global", "%s\n", error.what());
    fail(error);
}

void pipe_connection::fail(const std::exception& error) {
    withdraw_requests();
    std::call_once(ended_, [&] {
        error_callback callback;
        {
            std::lock_guard<std::mutex> lock(callbacks_mutex_);
            callback = on_error_;
        }
        if (callback)
            callback(*this, error);
    });
    stream_->close();
}

} // namespace ombi::api
