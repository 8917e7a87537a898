/*
 * Checks how messages are cut into numbered packets, how packets are put into frames and taken out
 * again, which packet sizes a configuration may have, and how packets are joined back into
 * messages. Most tests are tables whose rows give an input and the exact bytes expected. The
 * reassembly fixture feeds packets to one Reassembler and gathers the finished messages, and one
 * of its tests runs the whole path from cutting through framing to joining.
 */
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/brennic/brennic_framing.h"
#include "devio/core/brennic_device_config.h"
#include "support/byte_parts.h"

namespace {

using devio::Byte;
using devio::Bytes;
using devio::testing::cat;
using namespace devio::brennic;

// b(first, n): n bytes counting up from `first`, the stand-ins b2, b3 ... of the examples.
Bytes b(int first, int n) {
    Bytes out;
    // A count of zero gives no bytes, which is how a message of length 2 ends up with no payload.
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<Byte>(first + i));
    return out;
}
// A message with head (report id, device index) and payload bytes b2.. of total length n.
Bytes message(Byte report_id, int n) {
    // The two head bytes count towards n, so n must be at least 2: message(0x11, 7) is 11 FF
    // followed by 02 to 06.
    return cat({{report_id, 0xFF}, b(2, n - 2)});
}

TEST(BrennicPackets, CutsMessagesAsTheWorkedExamplesShow) {
    struct row {
        const char* what;
        Bytes message;
        int max_packet_size;
        std::vector<Bytes> packets;
    };
    // The third byte of a packet holds the sequence number times two, plus 1 if more packets
    // follow. At size 8, two head bytes and this control byte leave room for 5 payload bytes, so
    // the 18 of a 20-byte message go out as 5, 5, 5 and 3, with control bytes 01, 03, 05 and 06.
    const std::vector<row> rows = {
        {"a 20-byte message in packets of 8",
         message(0x11, 20),
         8,
         {cat({{0x11, 0xFF, 0x01}, b(2, 5)}), cat({{0x11, 0xFF, 0x03}, b(7, 5)}),
          cat({{0x11, 0xFF, 0x05}, b(12, 5)}), cat({{0x11, 0xFF, 0x06}, b(17, 3)})}},
        {"a 7-byte message in one packet",
         message(0x10, 7),
         8,
         {cat({{0x10, 0xFF, 0x00}, b(2, 5)})}},
        {"exactly max_packet_size - 1 bytes: one packet",
         message(0x11, 7),
         8,
         {cat({{0x11, 0xFF, 0x00}, b(2, 5)})}},
        {"one byte more: two packets",
         message(0x11, 8),
         8,
         {cat({{0x11, 0xFF, 0x01}, b(2, 5)}), cat({{0x11, 0xFF, 0x02}, b(7, 1)})}},
        {"payloads that fill the last packet exactly",
         message(0x11, 12),
         8,
         {cat({{0x11, 0xFF, 0x01}, b(2, 5)}), cat({{0x11, 0xFF, 0x02}, b(7, 5)})}},
        {"the smallest packet size: one payload byte each",
         message(0x11, 5),
         4,
         {{0x11, 0xFF, 0x01, 2}, {0x11, 0xFF, 0x03, 3}, {0x11, 0xFF, 0x04, 4}}},
        {"a message of only its header", {0x10, 0xFF}, 8, {{0x10, 0xFF, 0x00}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(cutMessage(r.message, r.max_packet_size, 2), r.packets);
        // The count is worked out from sizes alone and must agree with what cutting really yields.
        EXPECT_EQ(packetCount(r.message.size(), r.max_packet_size, 2), r.packets.size());
    }
}

TEST(BrennicPackets, NumbersUpTo128PacketsAndRefusesMore) {
    const int size = 4; // one payload byte per packet
    const Bytes fits = message(0x11, 2 + 128);
    const std::vector<Bytes> packets = cutMessage(fits, size, 2);
    ASSERT_EQ(packets.size(), 128u);
    // 126 * 2 + 1 is 0xFD, with more to follow; the last packet has 127 * 2 with the low bit
    // clear, 0xFE.
    EXPECT_EQ(packets[126][2], 0xFD);
    EXPECT_EQ(packets[127][2], 0xFE) << "sequence 127, the last";

    EXPECT_TRUE(cutMessage(message(0x11, 2 + 129), size, 2).empty())
        << "a 129th packet would restart the numbering";
    // Counting has no such limit: it gives the true number even where cutMessage refuses the
    // message and returns nothing.
    EXPECT_EQ(packetCount(2 + 129, size, 2), 129u);
}

TEST(BrennicPackets, CutsNothingThatIsShorterThanItsHeader) {
    // Both inputs lack a full two-byte head. A message of exactly the head is different and still
    // makes one packet, as the table above shows.
    for (const Bytes& m : {Bytes{}, Bytes{0x11}}) {
        SCOPED_TRACE(m.size());
        EXPECT_TRUE(cutMessage(m, 8, 2).empty());
        EXPECT_EQ(packetCount(m.size(), 8, 2), 0u);
    }
}

TEST(BrennicFrames, FramesAndUnframesAsTheWorkedExamplesShow) {
    const Bytes packet = cat({{0x11, 0xFF, 0x01}, b(2, 5)});
    struct row {
        const char* what;
        Bytes prefix;
        bool length_byte;
        Bytes frame;
    };
    // The frame keeps the report id, puts the prefix where the device index was, and then the
    // length byte if there is one. That length counts the control byte and the payload, here 1 + 5
    // = 6.
    const std::vector<row> rows = {
        {"prefix 5A and a length byte", {0x5A}, true, cat({{0x11, 0x5A, 0x06, 0x01}, b(2, 5)})},
        {"prefix only", {0x5A}, false, cat({{0x11, 0x5A, 0x01}, b(2, 5)})},
        {"length byte only", {}, true, cat({{0x11, 0x06, 0x01}, b(2, 5)})},
        {"neither", {}, false, cat({{0x11, 0x01}, b(2, 5)})},
        {"a longer prefix",
         {0xA1, 0xA2, 0xA3},
         true,
         cat({{0x11, 0xA1, 0xA2, 0xA3, 0x06, 0x01}, b(2, 5)})},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(toFrame(packet, r.prefix, r.length_byte), r.frame);
        // What comes back names report 0x12 and the receiver-less device index.
        EXPECT_EQ(fromFrame(r.frame, r.prefix.size(), r.length_byte),
                  cat({{0x12, 0xFF, 0x01}, b(2, 5)}));
    }
}

TEST(BrennicFrames, UnframesTheInputReportsOfTheHardware) {
    struct row {
        const char* what;
        Bytes frame;
        std::size_t prefix;
        bool length_byte;
        Bytes packet;
    };
    // The length byte decides how much is kept after it. In the row with length 5, only 00 and AA
    // are there, so three zeros are added to make up five bytes.
    const std::vector<row> rows = {
        {"the length byte cuts off the report's fill",
         cat({{0x11, 0x5A, 0x06, 0x01}, b(2, 5), {0, 0, 0, 0}}), 1, true,
         cat({{0x12, 0xFF, 0x01}, b(2, 5)})},
        {"without a length byte the fill stays", cat({{0x11, 0x5A, 0x01}, b(2, 5), {0, 0}}), 1,
         false, cat({{0x12, 0xFF, 0x01}, b(2, 5), {0, 0}})},
        {"a length byte beyond the frame fills up with zeros",
         {0x11, 0x5A, 0x05, 0x00, 0xAA},
         1,
         true,
         {0x12, 0xFF, 0x00, 0xAA, 0, 0, 0}},
        {"the prefix is taken off whatever its value",
         {0x11, 0x00, 0x02, 0x00, 0xBB},
         1,
         true,
         {0x12, 0xFF, 0x00, 0xBB}},
        {"a length byte of zero leaves no control byte",
         {0x11, 0x5A, 0x00, 0x01},
         1,
         true,
         {0x12, 0xFF}},
        {"just long enough: report id, prefix, length byte",
         {0x11, 0x5A, 0x01},
         1,
         true,
         {0x12, 0xFF, 0x00}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(fromFrame(r.frame, r.prefix, r.length_byte), r.packet);
    }
}

// Input too short to carry the framing is passed on as it came: nothing is read past its end.
TEST(BrennicFrames, PassesOnInputTooShortForItsFraming) {
    struct row {
        Bytes frame;
        std::size_t prefix;
        bool length_byte;
    };
    // A frame needs its report id, the prefix and, if used, the length byte. {0x11, 0x5A} with
    // prefix 1 and a length byte would need 3 bytes and has 2, so it comes back unchanged, report
    // id included.
    const std::vector<row> rows = {
        {{}, 0, false},           {{}, 1, true},
        {{0x11}, 1, false},       {{0x11, 0x5A}, 1, true},
        {{0x11, 0x5A}, 2, false}, {{0x11, 0x5A, 0x5B}, 3, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.frame) + " prefix " + std::to_string(r.prefix));
        EXPECT_EQ(fromFrame(r.frame, r.prefix, r.length_byte), r.frame);
    }
    EXPECT_EQ(toFrame({0x11}, {0x5A}, true), Bytes({0x11})) << "no device index to take out";
}

TEST(BrennicConfig, RefusesPacketSizesThatCarryNoPayload) {
    struct row {
        int max_packet_size;
        bool length_byte;
        int header;
        bool refused;
    };
    // With a header of 2 the smallest size is 4: header, control byte and one payload byte. A
    // length byte sets an upper limit too, as it counts what follows the header: 257 - 2 = 255
    // still fits in a byte, 258 - 2 = 256 doesn't. A header of 1 is refused even at size 8.
    const std::vector<row> rows = {
        {-1, false, 2, true}, {0, false, 2, true},     {2, false, 2, true},  {3, false, 2, true},
        {4, false, 2, false}, {8, true, 2, false},     {64, true, 2, false}, {257, true, 2, false},
        {258, true, 2, true}, {1000, false, 2, false}, {8, false, 1, true},  {4, false, 3, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("max_packet_size " + std::to_string(r.max_packet_size) + " header " +
                     std::to_string(r.header) + (r.length_byte ? " with length byte" : ""));
        devio::BrennicDeviceConfig config;
        config.max_packet_size = r.max_packet_size;
        config.length_byte = r.length_byte;
        // A null result means that the configuration is accepted.
        EXPECT_EQ(devio::brennicConfigProblem(config, r.header) != nullptr, r.refused);
    }
}

// ---- reassembly ------------------------------------------------------------------------------

struct BrennicReassembly : ::testing::Test {
    Reassembler joiner{2};
    std::vector<Bytes> delivered;

    // The result of add() is empty until a packet completes a message, so delivered grows by one
    // for each finished message.
    void feed(const Bytes& packet) {
        if (auto m = joiner.add(packet))
            delivered.push_back(*m);
    }
    static Bytes packet(int seq, bool more, Bytes payload) {
        // The sequence must stay within 0 to 127 to fit beside the low bit: sequence 2 with more
        // to follow gives 5.
        return cat({{0x12, 0xFF, static_cast<Byte>(seq << 1 | (more ? 1 : 0))}, payload});
    }
};

TEST_F(BrennicReassembly, JoinsTheWorkedExampleBackIntoOneMessage) {
    for (const Bytes& p : cutMessage(message(0x11, 20), 8, 2)) {
        Bytes framed = toFrame(p, {0x5A}, true);
        // A full packet makes a frame of 9 bytes, so zeros follow it up to 20. The length byte is
        // what lets fromFrame drop them; otherwise they would be joined into the payload.
        framed.resize(20, 0); // the input report's fill
        feed(fromFrame(framed, 1, true));
    }
    ASSERT_EQ(delivered.size(), 1u);
    // The report id changes from 0x11 to 0x12 because fromFrame names that report in each packet;
    // the rest matches what was cut.
    EXPECT_EQ(delivered[0], message(0x12, 20));
    EXPECT_TRUE(joiner.idle());
}

TEST_F(BrennicReassembly, HandlesPacketsOutOfSequence) {
    struct row {
        const char* what;
        std::vector<Bytes> packets;
        std::vector<Bytes> messages;
    };
    // In the first row sequence 1 is due after 0, so packet 2 is dropped and its payload 3 is
    // missing from the message, while packet 1 is still accepted and ends it.
    const std::vector<row> rows = {
        {"a skipped packet is dropped and the expected one appended",
         {packet(0, true, {1}), packet(2, true, {3}), packet(1, false, {2})},
         {{0x12, 0xFF, 1, 2}}},
        {"a repeated packet is dropped",
         {packet(0, true, {1}), packet(1, true, {2}), packet(1, true, {2}), packet(2, false, {3})},
         {{0x12, 0xFF, 1, 2, 3}}},
        {"a new first packet restarts the message",
         {packet(0, true, {1}), packet(1, true, {2}), packet(0, false, {9})},
         {{0x12, 0xFF, 9}}},
        {"a lost last packet is given up only when the next message starts",
         {packet(0, true, {1}), packet(0, true, {5}), packet(1, false, {6})},
         {{0x12, 0xFF, 5, 6}}},
        {"a packet with sequence 1 while idle is dropped",
         {packet(1, false, {1}), packet(0, false, {2})},
         {{0x12, 0xFF, 2}}},
        {"a packet without control byte resets a message in progress",
         {packet(0, true, {1}), {0x12, 0xFF}, packet(1, false, {2})},
         {}},
        {"the numbering wraps: the 129th packet starts again",
         [] {
             std::vector<Bytes> ps;
             for (int i = 0; i < 128; ++i)
                 ps.push_back(packet(i, true, {static_cast<Byte>(i)}));
             // Sequence 0 starts a new message here, so the 128 payloads before it are given up
             // and just A0 and A1 are delivered.
             ps.push_back(packet(0, true, {0xA0}));
             ps.push_back(packet(1, false, {0xA1}));
             return ps;
         }(),
         {{0x12, 0xFF, 0xA0, 0xA1}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // All rows share one fixture, so a message left unfinished by one row would otherwise run
        // on into the next.
        joiner.reset();
        delivered.clear();
        for (const Bytes& p : r.packets)
            feed(p);
        EXPECT_EQ(delivered, r.messages);
    }
}

TEST_F(BrennicReassembly, ResetDiscardsAMessageInProgress) {
    feed(packet(0, true, {1}));
    EXPECT_FALSE(joiner.idle());
    joiner.reset();
    EXPECT_TRUE(joiner.idle());
    // This would have completed the message begun above; after the reset it has no first packet to
    // belong to.
    feed(packet(1, false, {2}));
    EXPECT_TRUE(delivered.empty()) << "dropped until a first packet starts a message";
    feed(packet(0, false, {3}));
    EXPECT_EQ(delivered, std::vector<Bytes>({{0x12, 0xFF, 3}}));
}

} // namespace
