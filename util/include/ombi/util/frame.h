#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The frame of the local API's pipe, in both directions, all integers big-endian:
//   start marker 0x46415253 ("FARS") | protocol length | protocol | payload length | payload

namespace ombi::util {

struct Message {
    static constexpr std::uint32_t START_MARKER = 0x46415253;

    std::uint32_t startMarker = START_MARKER;
    std::string protocol; // "protobuf" or "json"
    std::string payload;  // the encoded envelope

    bool operator==(const Message& other) const {
        return startMarker == other.startMarker && protocol == other.protocol &&
               payload == other.payload;
    }
};

// Longest payload a reader accepts; anything longer fails the connection.
inline constexpr std::uint32_t MAX_FRAME_FIELD_LENGTH = 32u << 20;
// Longest protocol name a reader accepts. The field holds "json" or "protobuf"; a peer that
// announces more is not speaking this protocol, and must not make the reader hold megabytes.
inline constexpr std::uint32_t MAX_FRAME_PROTOCOL_LENGTH = 64;

// The frame's bytes.
std::vector<std::uint8_t> encode_frame(const Message& message);

// A bad frame: wrong start marker or a length over its limit.
class frame_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Cuts a byte stream into frames. Bytes may come in any pieces; each complete frame is handed
// out in order. The start marker is checked as soon as its four bytes are in and every length
// before anything is sized from it; a bad frame throws frame_error, after which the reader
// is unusable (the stream has no way to find the next frame).
class frame_reader {
public:
    // Consumes bytes and hands each frame they complete to `deliver`, in order. Throws
    // frame_error at the first bad frame (frames completed before it have been delivered).
    void feed(const std::uint8_t* data, std::size_t size,
              const std::function<void(const Message&)>& deliver);

    bool failed() const { return failed_; }
    // True when part of a frame has been read.
    bool in_frame() const { return phase_ != 0 || got_ != 0; }

private:
    [[noreturn]] void fail(const std::string& text);

    // 0 start marker, 1 protocol length, 2 protocol, 3 payload length, 4 payload
    int phase_ = 0;
    std::uint8_t word_[4] = {};
    std::size_t got_ = 0; // bytes of the current word or body
    std::uint32_t length_ = 0;
    Message current_;
    bool failed_ = false;
};

// "client::HandleStreamRead invalid message:\nstartMarker: %u\nprotocol: %s\npayload:\n%s\n"
std::string describe_invalid_frame(const Message& message);

// Hexadecimal dump of bytes: 16 per line, offset, hex, printable characters.
std::string hex_dump(const std::string& bytes);

} // namespace ombi::util
