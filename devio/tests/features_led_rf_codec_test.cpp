// The layouts of the LED state (0x18A1) and RF test (0x1890) features: the packed flags both
// ways, and every test block in its argument order.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

#include "devio/features/led_state_codec.h"
#include "devio/features/rf_test_codec.h"
#include "support/byte_parts.h"

namespace {

using devio::Bytes;
using devio::testing::padded;
namespace led = devio::led_state;
namespace rf = devio::rf_test;

// Starts with each flag off and turns on the listed ones, so a row names only what matters. Keep
// the numbers within 0 to 29, the flags the layout has.
led::Flags led_codec_only(std::set<int> on) {
    led::Flags f{};
    for (int n : on)
        f[static_cast<std::size_t>(n)] = true;
    return f;
}

struct led_decode_row {
    const char* what;
    Bytes payload;
    // nullopt means the payload is refused; an empty set means it decodes with no flag on.
    std::optional<std::set<int>> on;
};

TEST(LedStateCodec, Decode) {
    const std::set<int> firstSixWith6And21{0, 1, 2, 3, 4, 5, 6, 21};
    // From byte 2 on, a flag's number is 6 + 8 × (byte − 2) + bit: bit 7 of byte 4 gives 6 + 16 +
    // 7 = 29, bit 0 of byte 3 gives 14, and bit 7 of byte 2 gives 13.
    const led_decode_row rows[] = {
        // Byte 1 and the top bits of byte 0 are not flags.
        {"3F FF 01 80 00", padded({0x3F, 0xFF, 0x01, 0x80, 0x00}), firstSixWith6And21},
        {"C0 00 00 00 00", padded({0xC0, 0x00, 0x00, 0x00, 0x00}), std::set<int>{}},
        {"flag 29 is bit 7 of byte 4", {0, 0, 0, 0, 0x80}, std::set<int>{29}},
        {"flag 14 opens byte 3", {0, 0, 0, 0x01, 0}, std::set<int>{14}},
        {"flag 13 closes byte 2", {0, 0, 0x80, 0, 0}, std::set<int>{13}},
        {"four bytes", {0x3F, 0, 0, 0}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto got = led::decodeFlags(row.payload);
        // Once both sides agree, a decoded result guarantees that row.on has a value to
        // dereference.
        ASSERT_EQ(got.has_value(), row.on.has_value());
        if (got)
            EXPECT_EQ(*got, led_codec_only(*row.on));
    }
}

struct led_encode_row {
    std::set<int> on;
    Bytes sent;
};

TEST(LedStateCodec, Encode) {
    // The same numbering backwards; the block has five bytes even with no flag on, and byte 1
    // stays zero.
    const led_encode_row rows[] = {
        {{29}, {0x00, 0x00, 0x00, 0x00, 0x80}},
        {{6}, {0x00, 0x00, 0x01, 0x00, 0x00}},
        {{0, 1, 2, 3, 4, 5}, {0x3F, 0x00, 0x00, 0x00, 0x00}},
        {{}, {0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.on.size());
        EXPECT_EQ(led::encodeFlags(led_codec_only(row.on)), row.sent);
    }
}

TEST(LedStateCodec, AReadWrittenBackKeepsTheFlagBytesAndClearsTheRest) {
    const Bytes read{0xFF, 0xAB, 0x5A, 0xC3, 0x7E};
    EXPECT_EQ(led::encodeFlags(*led::decodeFlags(read)), (Bytes{0x3F, 0x00, 0x5A, 0xC3, 0x7E}));
}

TEST(RfTestCodec, BlocksInArgumentOrder) {
    struct rf_block_row {
        const char* what;
        Bytes got;
        Bytes expected;
    };
    // Values differ within a row, so two fields in the wrong order show. Wide ones are split high
    // byte first, as 0xBEEF into BE EF.
    const rf_block_row rows[] = {
        {"periodic message",
         rf::encodePeriodicMsg({0x00010203, 0xA1, 77, 0x0F, 0xA4, 0xA5, 0x0405, 0xA7, 0xA8}),
         {0x00, 0x01, 0x02, 0x03, 0xA1, 77, 0x0F, 0xA4, 0xA5, 0x04, 0x05, 0xA7, 0xA8}},
        {"continuous",
         rf::encodeContinuous({0x4D, 0x0F, 0x1234, 0x56, 0x78}),
         {0x4D, 0x0F, 0x12, 0x34, 0x56, 0x78}},
        {"sweep",
         rf::encodeSweep({2, 70, 0x0F, 0xA3, 0xA4, 0xA5, 0xBEEF}),
         {2, 70, 0x0F, 0xA3, 0xA4, 0xA5, 0xBE, 0xEF}},
        {"receive periodic",
         rf::encodeReceivePeriodicMsg({0xDEADBEEF, 1, 5, 6, 7, 0x0809, 10}),
         {0xDE, 0xAD, 0xBE, 0xEF, 1, 5, 6, 7, 0x08, 0x09, 10}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.got, row.expected);
    }
}

TEST(RfTestCodec, PeriodicAnswer) {
    // Two bytes are enough and later ones are ignored; with fewer there is no value, which differs
    // from an answer of zero. 0xFFFF must come out as 65535, not as a negative number.
    EXPECT_EQ(rf::decodePeriodicMsgAnswer({0x01, 0xF4}), 500u);
    EXPECT_EQ(rf::decodePeriodicMsgAnswer(padded({0xFF, 0xFF})), 0xFFFFu);
    EXPECT_FALSE(rf::decodePeriodicMsgAnswer({0x01}).has_value());
    EXPECT_FALSE(rf::decodePeriodicMsgAnswer({}).has_value());
}

} // namespace
