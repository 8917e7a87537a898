/*
 * Turns a local stream into a message connection: outgoing messages are encoded as frames, and
 * incoming bytes go through reader_, which hands decoded messages to the callback. A disconnect or
 * an error tells the owner first and then gives up the stream, after which send() returns false.
 * mutex_ guards stream_, and the callbacks run without it, so they may call send() or stream().
 */
#include <ombi/util/client.h>

#include <ombi/util/logging.h>

namespace ombi::util {

using ombi::platform::async_io_queue;
using ombi::platform::local_stream;

client::client(std::shared_ptr<local_stream> stream, message_callback on_message,
               disconnect_callback on_disconnect, error_callback on_error, async_io_queue* queue)
    : stream_(std::move(stream)), on_message_(std::move(on_message)),
      on_disconnect_(std::move(on_disconnect)), on_error_(std::move(on_error)) {
    if (!stream_)
        throw std::invalid_argument("client: invalid parameter (no stream)");
    // A stream that is already attached is left with its queue; queue_ is not set here, so this
    // object does not detach it later.
    if (!stream_->is_attached()) {
        queue_ = queue ? queue : &async_io_queue::global();
        queue_->attach(stream_, this, READ_BUFFER_SIZE);
    }
}

client::~client() {
    // The queue holds a plain pointer to this sink: no event may arrive once we are gone.
    if (queue_) {
        std::shared_ptr<local_stream> stream;
        {
            // Only the copy is made under the lock; detaching outside it leaves mutex_ free for a
            // callback still on its way through release_stream().
            std::lock_guard<std::mutex> lock(mutex_);
            stream = stream_;
        }
        if (stream)
            queue_->detach(*stream);
    }
}

bool client::send(const Message& message) {
    // Held across encoding and writing, so frames sent from several threads cannot interleave and
    // the stream cannot be released midway.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stream_)
        return false;
    const std::vector<std::uint8_t> frame = encode_frame(message);
    return stream_->write(frame.data(), frame.size());
}

bool client::is_connected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stream_ != nullptr;
}

std::shared_ptr<local_stream> client::stream() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stream_;
}

void client::handle_stream_read(local_stream& stream, const std::uint8_t* data, std::size_t size) {
    if (reader_.failed())
        return;
    try {
        reader_.feed(data, size, [this](const Message& message) {
            if (on_message_)
                on_message_(*this, message);
        });
    } catch (const frame_error& e) {
        // The rest of this read is dropped: there is no way to find the next frame.
        handle_stream_error(stream, e);
    }
}

void client::handle_stream_disconnect(local_stream& stream) {
    OMBI_LOG_DEBUG("global", "%s\n", "Client disconnected.");
    // Runs before the release, so is_connected() is still true inside the callback. The callback
    // must not destroy this client, which is used again right after.
    if (on_disconnect_)
        on_disconnect_(*this);
    release_stream();
}

void client::handle_stream_error(local_stream& stream, const std::exception& error) {
    OMBI_LOG_ERROR("global", "%s\n", error.what());
    if (on_error_)
        on_error_(*this, error);
    release_stream();
}

void client::release_stream() {
    std::shared_ptr<local_stream> stream;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taking the pointer out under the lock means a second release finds null and detaches
        // nothing.
        stream = std::move(stream_);
        stream_.reset();
    }
    if (stream && queue_)
        queue_->detach(*stream);
    // `stream` goes here; when it held the last reference the socket closes.
}

} // namespace ombi::util
