/*
 * Covers the conversions between bytes and text and the packing of integers into bits, bytes and
 * 24-bit groups. The hex parser is lenient and skips pairs it cannot read, and the packers append
 * to their output, so the tests clear it between cases. The unpackers are asked for more than the
 * input holds, to show that they stop at its end.
 */
#include "devio/core/byte_text.h"

#include <gtest/gtest.h>

#include "devio/runtime/job_queue.h"

namespace devio {
namespace {

using B = std::vector<Byte>;
using V = std::vector<std::uint32_t>;

// The text is taken two characters at a time. A pair that is not hex is dropped without shifting
// the ones after it, so "zz00FF" still gives 00 FF, and a single character left at the end is
// ignored.
TEST(ByteText, HexToBytes) {
    struct Case {
        const char* text;
        B bytes;
    } cases[] = {
        {"", {}},
        {"0", {}},
        {"0A1b", {0x0A, 0x1B}},
        {"0A 1B", {0x0A}}, // " 1" is dropped, the last B has no partner
        {"0x1A", {0x1A}},  // the prefix costs one pair
        {"zz00FF", {0x00, 0xFF}},
        {"ABC", {0xAB}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hex_to_bytes(c.text), c.bytes);
    }
}

TEST(ByteText, BytesToTexts) {
    EXPECT_EQ(bytes_to_hex({0x00, 0xFF, 0x1A}), "00FF1A");
    EXPECT_EQ(bytes_to_hex({}), "");
    // Four printable characters come out as quoted text; three, or any byte that is not printable,
    // as here a newline or 0x80, turn the whole into hex.
    EXPECT_EQ(bytes_to_text({'a', 'b', 'c', 'd'}), "\"abcd\"");
    EXPECT_EQ(bytes_to_text({'a', 'b', 'c'}), "616263");
    EXPECT_EQ(bytes_to_text({'a', 'b', 'c', 'd', '\n'}), "616263640A");
    EXPECT_EQ(bytes_to_text({'a', 'b', 'c', 0x80}), "61626380");
    EXPECT_EQ(bytes_to_string(B{0x10, 0xFF, 0x1A}), "10 ff 1a");
    EXPECT_EQ(bytes_to_string(B{}), "");
    // A null pointer gives an empty text even with a length of 4.
    EXPECT_EQ(bytes_to_string(nullptr, 4), "");
    // Round trip through the cache file's form.
    const B all = [] {
        B b;
        // The counter is an int because a one-byte counter could not reach 256 and the loop would
        // not end.
        for (int i = 0; i < 256; ++i)
            b.push_back(static_cast<Byte>(i));
        return b;
    }();
    EXPECT_EQ(hex_to_bytes(bytes_to_hex(all)), all);
}

TEST(ByteText, ToHex) {
    EXPECT_EQ(to_hex(0), "0");
    EXPECT_EQ(to_hex(255), "FF");
    EXPECT_EQ(to_hex(0xFFFFFFFFu), "FFFFFFFF");
    EXPECT_EQ(to_hex(0x1A, 4), "001A");
    // The width is a minimum: shorter numbers are padded with zeros, longer ones are not cut.
    EXPECT_EQ(to_hex(0x12345, 4), "12345");
    EXPECT_EQ(to_hex(0, 8), "00000000");
}

TEST(ByteText, PackAppendsAndStopsAtTheInput) {
    B out{0xEE};
    // Bits fill each byte from the lowest up: ten ones give FF and then 03, after the EE already
    // there.
    pack_bits(10, out, std::vector<std::int32_t>(10, 1));
    EXPECT_EQ(out, (B{0xEE, 0xFF, 0x03}));
    out.clear();
    // Each entry yields a single bit, so 7 counts as one and the result is binary 101.
    pack_bits(3, out, {1, 0, 7});
    EXPECT_EQ(out, B{0x05});
    out.clear();
    pack_bits(0, out, {1});
    pack_bits(9, out, {});
    EXPECT_TRUE(out.empty());
    // Only the low byte of 0x101 is kept, and the count of 3 stops at the two entries given.
    pack_bytes(3, out, {0x101, 0x02});
    EXPECT_EQ(out, (B{0x01, 0x02}));
    out.clear();
    // The entry is packed although the count is 0, and its top byte 7F is left out.
    pack_rgb24(0, out, {0x7F123456});
    EXPECT_EQ(out, (B{0x12, 0x34, 0x56}));
}

TEST(ByteText, UnpackNeverReadsPastTheInput) {
    const B two{0xFF, 0x03};
    V out;
    unpack_bits(10, out, two.data(), two.data() + two.size());
    EXPECT_EQ(out, (V{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    out.clear();
    // Two bytes hold 16 bits, so 16 entries come back instead of 20.
    unpack_bits(20, out, two.data(), two.data() + two.size());
    EXPECT_EQ(out.size(), 16u);
    out.clear();
    unpack_bytes(5, out, two.data(), two.data() + two.size());
    EXPECT_EQ(out, (V{0xFF, 0x03}));

    const B rgb{0x12, 0x34, 0x56, 0xAB, 0xCD, 0xEF, 0x01};
    out.clear();
    // Seven bytes are two whole groups and one byte over, which is not used.
    unpack_rgb24(2, out, rgb.data(), rgb.size());
    EXPECT_EQ(out, (V{0x123456, 0xABCDEF}));
    out.clear();
    // Unlike the packing above, a count of 0 yields nothing here.
    unpack_rgb24(0, out, rgb.data(), rgb.size());
    EXPECT_TRUE(out.empty());
    // More entries asked for than whole groups: only the whole groups.
    unpack_rgb24(9, out, rgb.data(), rgb.size());
    EXPECT_EQ(out, (V{0x123456, 0xABCDEF}));
}

TEST(ByteText, DefaultThreadPoolIsOne) {
    // Comparing addresses shows that both calls return the same object, not equal copies.
    EXPECT_EQ(&default_thread_pool(), &default_thread_pool());
}

} // namespace
} // namespace devio
