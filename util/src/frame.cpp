/*
 * Encodes messages as length-prefixed binary frames and rebuilds them from a stream that may be
 * cut at any byte. A frame holds a marker, the protocol's length and bytes, then the payload's
 * length and bytes, with 32-bit words for the marker and lengths. The reader keeps its place
 * between calls to feed, passes completed messages to a callback, and refuses further input after
 * a malformed frame.
 */
#include <ombi/util/frame.h>

#include <algorithm>
#include <cstdio>

#include <ombi/platform/kit/serializer.h>

namespace ombi::util {

std::vector<std::uint8_t> encode_frame(const Message& message) {
    // Without this check the casts below would cut a length silently: 0x100000000 would become 0.
    // The reader's own field limits are not applied here.
    if (message.protocol.size() > 0xffffffffu || message.payload.size() > 0xffffffffu)
        throw frame_error("frame field longer than a 32-bit length");
    // Three 4-byte words plus the bodies: a 2-byte protocol and a 5-byte payload make 19 bytes.
    ombi::platform::byte_writer out(12 + message.protocol.size() + message.payload.size());
    out.u32(message.startMarker)
        .u32(static_cast<std::uint32_t>(message.protocol.size()))
        .bytes(message.protocol)
        .u32(static_cast<std::uint32_t>(message.payload.size()))
        .bytes(message.payload);
    return out.take();
}

std::string hex_dump(const std::string& bytes) {
    std::string out;
    char line[128];
    for (std::size_t offset = 0; offset < bytes.size(); offset += 16) {
        int n = std::snprintf(line, sizeof line, "%08zx  ", offset);
        out.append(line, static_cast<std::size_t>(n));
        std::string text;
        for (std::size_t i = 0; i < 16; ++i) {
            if (offset + i < bytes.size()) {
                auto b = static_cast<unsigned char>(bytes[offset + i]);
                n = std::snprintf(line, sizeof line, "%02x ", b);
                out.append(line, static_cast<std::size_t>(n));
                text.push_back(b >= 0x20 && b < 0x7f ? static_cast<char>(b) : '.');
            } else {
                // Blank cells keep the text column aligned: of 20 bytes, the second row shows
                // offset 00000010, four values and twelve blanks.
                out.append("   ");
            }
            if (i == 7)
                out.push_back(' ');
        }
        out.append(" |").append(text).append("|\n");
    }
    return out;
}

std::string describe_invalid_frame(const Message& message) {
    return "client::HandleStreamRead invalid message:\nstartMarker: " +
           std::to_string(message.startMarker) + "\nprotocol: " + message.protocol +
           "\npayload:\n" + hex_dump(message.payload) + "\n";
}

void frame_reader::fail(const std::string& text) {
    // Set before the throw, so later calls to feed are refused: after a bad word the start of the
    // next frame is unknown.
    failed_ = true;
    throw frame_error(text);
}

void frame_reader::feed(const std::uint8_t* data, std::size_t size,
                        const std::function<void(const Message&)>& deliver) {
    if (failed_)
        throw frame_error("client::HandleStreamRead read after a bad frame");
    std::size_t pos = 0;
    while (pos < size) {
        // Phases 0, 1 and 3 collect the marker, protocol length and payload length; 2 and 4
        // collect the two bodies.
        const bool word_phase = phase_ == 0 || phase_ == 1 || phase_ == 3;
        if (word_phase) {
            // A word may span calls: if 3 of its bytes arrive first, got_ stays 3 and the next
            // call takes the missing one.
            std::size_t take = std::min<std::size_t>(4 - got_, size - pos);
            std::copy(data + pos, data + pos + take, word_ + got_);
            got_ += take;
            pos += take;
            if (got_ < 4)
                return;
            got_ = 0;
            const std::uint32_t word = ombi::platform::load_be32(word_);
            if (phase_ == 0) {
                current_ = Message{};
                current_.startMarker = word;
                // Nothing that follows a wrong marker can be trusted, its lengths least of all.
                if (word != Message::START_MARKER)
                    fail(describe_invalid_frame(current_));
                current_.protocol.clear();
                phase_ = 1;
                continue;
            }
            const std::uint32_t limit =
                phase_ == 1 ? MAX_FRAME_PROTOCOL_LENGTH : MAX_FRAME_FIELD_LENGTH;
            // Checked before any byte of the body is stored; a length equal to the limit passes.
            if (word > limit)
                fail("client::HandleStreamRead invalid message: " +
                     std::string(phase_ == 1 ? "protocol" : "payload") + " length " +
                     std::to_string(word) + " exceeds the limit of " + std::to_string(limit) +
                     " bytes\n");
            length_ = word;
            ++phase_; // 1 -> 2 (protocol body), 3 -> 4 (payload body)
        } else {
            std::string& body = phase_ == 2 ? current_.protocol : current_.payload;
            // Grows with the bytes that really arrive, not with the announced length.
            std::size_t take = std::min<std::size_t>(length_ - body.size(), size - pos);
            body.append(reinterpret_cast<const char*>(data + pos), take);
            pos += take;
        }
        // Tested right after a length word too, so an empty body finishes without waiting for
        // another byte. Otherwise a frame ending in an empty payload would be held back until more
        // input came.
        if (phase_ == 2 && current_.protocol.size() == length_) {
            phase_ = 3;
        } else if (phase_ == 4 && current_.payload.size() == length_) {
            // The reader is back at a frame start before the callback runs, so an exception from
            // it leaves no half-finished frame; the rest of this data is then not kept.
            phase_ = 0;
            Message done = std::move(current_);
            current_ = Message{};
            if (deliver)
                deliver(done);
        }
    }
}

} // namespace ombi::util
