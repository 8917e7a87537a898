/*
 * Splits a message into numbered packets, joins such packets back together, and converts a packet
 * to and from the frame exchanged with the device. Outgoing data is cut by cutMessage, which
 * relies on packetCount, and each piece then goes through toFrame; incoming frames pass through
 * fromFrame before Reassembler::add collects them. A packet is the message header, one control
 * byte (sequence number in the upper seven bits, more-to-follow flag in bit 0) and a slice of the
 * payload.
 */
#include "devio/brennic/brennic_framing.h"

namespace devio {

namespace brennic {

std::size_t packetCount(std::size_t size, int maxPacketSize, int headerLength) {
    const std::size_t header = static_cast<std::size_t>(headerLength);
    // Room for at least one payload byte beyond header and control byte keeps per_packet above
    // zero, so the division below is defined. A result of 0 means the message cannot be cut.
    if (size < header || maxPacketSize < headerLength + 2)
        return 0;
    const std::size_t per_packet = static_cast<std::size_t>(maxPacketSize - headerLength - 1);
    const std::size_t payload = size - header;
    if (payload <= per_packet)
        return 1;
    // Rounds up: 64-byte packets with a 3-byte header carry 60 payload bytes, so 121 bytes need
    // (121 + 59) / 60 = 3 packets.
    return (payload + per_packet - 1) / per_packet;
}

std::vector<Bytes> cutMessage(const Bytes& message, int maxPacketSize, int headerLength) {
    const std::size_t count = packetCount(message.size(), maxPacketSize, headerLength);
    if (count == 0 || count > max_packets_per_message)
        return {};
    const std::size_t header = static_cast<std::size_t>(headerLength);
    const std::size_t per_packet = static_cast<std::size_t>(maxPacketSize - headerLength - 1);
    std::vector<Bytes> packets;
    packets.reserve(count);
    std::size_t offset = header;
    for (std::size_t seq = 0; seq < count; ++seq) {
        const bool last = seq + 1 == count;
        const std::size_t end = last ? message.size() : offset + per_packet;
        Bytes packet(message.begin(), message.begin() + header);
        packet.push_back(static_cast<Byte>((seq << 1) | (last ? 0u : 1u)));
        packet.insert(packet.end(), message.begin() + offset, message.begin() + end);
        packets.push_back(std::move(packet));
        offset = end;
    }
    return packets;
}

Bytes toFrame(Bytes packet, const Bytes& prefix, bool lengthByte) {
    if (packet.size() < 2)
        return packet;
    packet.erase(packet.begin() + 1);
    // The length counts the bytes after the first one, before length and prefix go in: 12 FF 0A 0B
    // 0C becomes 12 03 0A 0B 0C, and a prefix then lands between 12 and 03.
    if (lengthByte)
        packet.insert(packet.begin() + 1, static_cast<Byte>((packet.size() - 1) & 0xFF));
    if (!prefix.empty())
        packet.insert(packet.begin() + 1, prefix.begin(), prefix.end());
    return packet;
}

Bytes fromFrame(Bytes frame, std::size_t prefixSize, bool lengthByte) {
    if (frame.size() < prefixSize + (lengthByte ? 1 : 0) + 1)
        return frame;
    frame.erase(frame.begin() + 1, frame.begin() + 1 + static_cast<std::ptrdiff_t>(prefixSize));
    if (lengthByte) {
        const std::size_t length = frame[1];
        frame.erase(frame.begin() + 1);
        // Trims whatever follows the counted bytes, or fills up with zeros if fewer arrived than
        // the length byte states.
        frame.resize(length + 1, 0);
    }
    frame.insert(frame.begin() + 1, 0xFF);
    frame[0] = 0x12;
    return frame;
}

std::optional<Bytes> Reassembler::add(const Bytes& packet) {
    const std::size_t header = static_cast<std::size_t>(m_header);
    if (packet.size() < header + 1) {
        reset();
        return std::nullopt;
    }
    const Byte control = packet[header];
    const bool more = (control & 0x01) != 0;
    const int seq = control >> 1;
    // Number 0 starts over and drops any partial message; the header is kept from this packet, and
    // later packets add just their payload.
    if (seq == 0) {
        m_expected = 0;
        m_buffer.assign(packet.begin(), packet.begin() + m_header);
    }
    // A repeated or out-of-turn packet is ignored without touching the partial message, which
    // keeps waiting for the expected number or a new 0.
    if (seq != m_expected)
        return std::nullopt;
    m_buffer.insert(m_buffer.end(), packet.begin() + m_header + 1, packet.end());
    if (more) {
        m_expected = (seq + 1) % static_cast<int>(max_packets_per_message);
        return std::nullopt;
    }
    m_expected = 0;
    Bytes message;
    message.swap(m_buffer);
    return message;
}

void Reassembler::reset() {
    m_expected = 0;
    m_buffer.clear();
}

} // namespace brennic
} // namespace devio
