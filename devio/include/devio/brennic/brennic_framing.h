#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "devio/core/byte.h"

// The two conversions of the Brennic layers as plain functions on bytes, so that they can be
// checked (and fuzzed) without devices around them.
//
// A packet is: the message's first H bytes (the header: report id and device index), one
// control byte (bits 7..1 sequence number, bit 0 "more packets follow"), then a slice of the
// message's remaining bytes. A frame is what the hardware carries: the report id, the
// prefix, an optional length byte, then the packet from its control byte on.

namespace devio::brennic {

// Sequence numbers run 0..127, so one message may span at most this many packets.
constexpr std::size_t max_packets_per_message = 128;

// The packets of one message; empty when it cannot be cut: shorter than the header, or too
// long for the packet numbering. maxPacketSize must be at least headerLength + 2 (see
// brennicConfigProblem).
std::vector<Bytes> cutMessage(const Bytes& message, int maxPacketSize, int headerLength);

// How many packets a message of `size` bytes needs; 0 when it is shorter than the header.
std::size_t packetCount(std::size_t size, int maxPacketSize, int headerLength);

// Packet to frame: the device index (byte 1) goes, the length byte and the prefix come in
// after the report id. A packet needs at least two bytes; a shorter one is returned as is.
Bytes toFrame(Bytes packet, const Bytes& prefix, bool lengthByte);

// Frame to packet: the prefix and length byte go, the header 12 FF comes in. The length byte
// cuts the frame's fill bytes off (or fills up with zeros to its count). A frame too short to
// hold the prefix, the length byte and the report id is returned as is.
Bytes fromFrame(Bytes frame, std::size_t prefixSize, bool lengthByte);

// Joins incoming packets into messages. Not thread-safe by itself.
class Reassembler {
public:
    explicit Reassembler(int headerLength) : m_header(headerLength) {}

    // Takes one packet; the message when it was the last of one. A packet without control
    // byte resets the state and yields nothing (its caller passes such data on unchanged).
    std::optional<Bytes> add(const Bytes& packet);
    void reset();

    bool idle() const { return m_expected == 0 && m_buffer.empty(); }
    int expected() const { return m_expected; }
    std::size_t buffered() const { return m_buffer.size(); }

private:
    int m_header;
    Bytes m_buffer;
    int m_expected = 0;
};

} // namespace devio::brennic
