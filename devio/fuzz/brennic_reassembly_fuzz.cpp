// Frames as a Brennic device sends them, unframed and joined into messages the way the
// transport and the packet layer do, and messages cut, framed and joined back.
//
// Input: byte 0 chooses the framing (bits 0-1 prefix length, bit 2 length byte), byte 1 the
// packet size of the round trip; then records of one length byte and that many frame bytes
// (a record cut short by the end of the input is taken as it is). The frames go through
// unframing and reassembly; the whole input is also sent as one message through the round trip.
//
// Properties: nothing is read past the end of any input; a joined message starts with the
// header of the packet that began it and never outgrows the 128 packets that one message may span;
// and under every configuration the packet layer accepts, a message that is neither too short
// nor too long comes back whole.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <devio/brennic/brennic_framing.h>
#include <devio/core/brennic_device_config.h>
#include <ombi/fuzzing/scratch_dir.h>

namespace {

using devio::Byte;
using devio::Bytes;
namespace brennic = devio::brennic;

constexpr int k_header = devio::brennic_header_length;

void check_unframing(const Bytes& frame, std::size_t prefix, bool length_byte,
                     const Bytes& packet) {
    if (frame.size() < prefix + (length_byte ? 1 : 0) + 1) {
        OMBI_FUZZ_CHECK(packet == frame, "a frame too short for its framing was changed");
        return;
    }
    OMBI_FUZZ_CHECK(packet.size() >= 2 && packet[0] == 0x12 && packet[1] == 0xFF,
                    "an unframed packet without its header");
    const std::size_t expected =
        length_byte ? std::size_t{frame[prefix + 1]} + 2 : frame.size() - prefix + 1;
    OMBI_FUZZ_CHECK(packet.size() == expected, "unframed to " + std::to_string(packet.size()) +
                                                   " bytes, not " + std::to_string(expected));
}

void round_trip(const Bytes& message, int max_packet_size, const Bytes& prefix, bool length_byte) {
    devio::BrennicDeviceConfig config;
    config.prefix = prefix;
    config.length_byte = length_byte;
    config.max_packet_size = max_packet_size;
    if (devio::brennicConfigProblem(config) != nullptr)
        return;
    const std::vector<Bytes> packets = brennic::cutMessage(message, max_packet_size, k_header);
    const std::size_t count = brennic::packetCount(message.size(), max_packet_size, k_header);
    if (message.size() < static_cast<std::size_t>(k_header) ||
        count > brennic::max_packets_per_message) {
        OMBI_FUZZ_CHECK(packets.empty(), "a message the numbering cannot carry was cut");
        return;
    }
    OMBI_FUZZ_CHECK(packets.size() == count, "cut into another number of packets");
    brennic::Reassembler joiner(k_header);
    Bytes joined;
    int delivered = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        OMBI_FUZZ_CHECK(packets[i].size() <= static_cast<std::size_t>(max_packet_size),
                        "a packet longer than max_packet_size");
        Bytes frame = brennic::toFrame(packets[i], prefix, length_byte);
        // An input report's fill: only a length byte tells it from the payload.
        if (length_byte)
            frame.resize(frame.size() + 3, 0);
        const Bytes packet = brennic::fromFrame(frame, prefix.size(), length_byte);
        if (auto m = joiner.add(packet)) {
            joined = *m;
            ++delivered;
            OMBI_FUZZ_CHECK(i + 1 == packets.size(), "delivered before the last packet");
        }
    }
    Bytes expected = message;
    expected[0] = 0x12;
    expected[1] = 0xFF;
    OMBI_FUZZ_CHECK(delivered == 1, "the message did not come back once");
    OMBI_FUZZ_CHECK(joined == expected, "the message came back changed");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::size_t prefix_size = data[0] & 0x03;
    const bool length_byte = (data[0] & 0x04) != 0;
    const Bytes prefix(prefix_size, 0x5A);
    const int max_packet_size = data[1];

    brennic::Reassembler joiner(k_header);
    std::size_t longest_packet = 0;
    Bytes start_header;
    std::size_t at = 2;
    while (at < size) {
        const std::size_t want = data[at++];
        const std::size_t take = std::min(want, size - at);
        const Bytes frame(data + at, data + at + take);
        at += take;

        const Bytes packet = brennic::fromFrame(frame, prefix_size, length_byte);
        check_unframing(frame, prefix_size, length_byte, packet);
        longest_packet = std::max(longest_packet, packet.size());
        // A frame too short for its framing is passed on as it came, so a message may start
        // with bytes that were never converted: it carries the header of its first packet.
        if (packet.size() > static_cast<std::size_t>(k_header) && (packet[k_header] >> 1) == 0)
            start_header.assign(packet.begin(), packet.begin() + k_header);
        const auto message = joiner.add(packet);
        OMBI_FUZZ_CHECK(joiner.expected() >= 0 && joiner.expected() < 128,
                        "expected sequence out of range");
        // Every accepted packet but the first of a message adds at most its payload, and the
        // numbering admits 128 of them before a first packet must start again.
        const std::size_t payload =
            std::max<std::size_t>(longest_packet, k_header + 1) - k_header - 1;
        const std::size_t bound = k_header + brennic::max_packets_per_message * payload;
        OMBI_FUZZ_CHECK(joiner.buffered() <= bound, "the reassembly buffer outgrew a message");
        if (message) {
            OMBI_FUZZ_CHECK(message->size() >= static_cast<std::size_t>(k_header) &&
                                Bytes(message->begin(), message->begin() + k_header) ==
                                    start_header,
                            "a joined message without the header of its first packet");
            OMBI_FUZZ_CHECK(message->size() <= bound, "a joined message longer than 128 packets");
            OMBI_FUZZ_CHECK(joiner.idle(), "not idle after a message");
        }
    }

    round_trip(Bytes(data, data + size), max_packet_size, prefix, length_byte);
    return 0;
}
