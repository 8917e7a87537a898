#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <ombi/platform/kit/async_io.h>
#include <ombi/util/frame.h>

// One connected pipe stream of the local API: cuts the incoming bytes into frames and hands each
// to its owner, and writes outgoing frames.

namespace ombi::util {

class client : public ombi::platform::stream_event_sink,
               public std::enable_shared_from_this<client> {
public:
    using message_callback = std::function<void(client&, const Message&)>;
    using disconnect_callback = std::function<void(client&)>;
    using error_callback = std::function<void(client&, const std::exception&)>;

    // Attaches the stream to the process-wide event queue (or `queue`) unless it is attached
    // already. A null stream throws std::invalid_argument.
    client(std::shared_ptr<ombi::platform::local_stream> stream, message_callback on_message,
           disconnect_callback on_disconnect, error_callback on_error,
           ombi::platform::async_io_queue* queue = nullptr);
    ~client() override;

    // Writes one frame; false when the connection has ended.
    bool send(const Message& message);

    // True until the stream ended by disconnect or error.
    bool is_connected() const;

    std::shared_ptr<ombi::platform::local_stream> stream() const;

    static constexpr std::size_t READ_BUFFER_SIZE = 0x4000;

    // Event sink.
    void handle_stream_read(ombi::platform::local_stream& stream, const std::uint8_t* data,
                            std::size_t size) override;
    void handle_stream_disconnect(ombi::platform::local_stream& stream) override;
    void handle_stream_error(ombi::platform::local_stream& stream,
                             const std::exception& error) override;

private:
    void release_stream();

    mutable std::mutex mutex_;
    std::shared_ptr<ombi::platform::local_stream> stream_;
    ombi::platform::async_io_queue* queue_ = nullptr;
    message_callback on_message_;
    disconnect_callback on_disconnect_;
    error_callback on_error_;
    frame_reader reader_;
};

} // namespace ombi::util
