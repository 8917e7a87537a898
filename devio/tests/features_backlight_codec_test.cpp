// The layouts of the three backlight features, 0x1981, 0x1982 and 0x1983.

#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "devio/features/backlight_codec.h"
#include "support/byte_parts.h"

namespace {

using devio::Bytes;
using devio::testing::padded;
namespace b81 = devio::backlight_1981;
namespace b82 = devio::backlight_1982;
namespace b83 = devio::backlight_1983;

// Both directions use a single byte for the duration, although the value handed in may be wider.
TEST(Backlight1981Codec, DurationAndChange) {
    EXPECT_EQ(b81::decodeDuration({0x3C}), 60);
    EXPECT_EQ(b81::decodeDuration(padded({0xFF})), 255);
    EXPECT_FALSE(b81::decodeDuration({}).has_value());
    // Only the low byte of the duration fits.
    EXPECT_EQ(b81::encodeDuration(300), Bytes{0x2C});
    EXPECT_EQ(b81::encodeDuration(0xFF), Bytes{0xFF});

    // Three bytes are needed. The fourth, 0x99, is extra and has no effect.
    const auto change = b81::decodeChange({0x05, 0x0A, 0x01, 0x99});
    ASSERT_TRUE(change);
    EXPECT_EQ(change->value0, 5);
    EXPECT_EQ(change->value1, 10);
    EXPECT_EQ(change->value2, 1);
    // The values are read as unsigned bytes, so 0xFF gives 255 and not -1.
    EXPECT_EQ(b81::decodeChange({0xFF, 0x80, 0x00})->value0, 255);
    EXPECT_FALSE(b81::decodeChange({0x05, 0x0A}).has_value());
}

TEST(Backlight1982Codec, Config) {
    // 0x01 gives the first of the four flags and 0x05 the other three, lowest bit first: true,
    // false, true.
    const auto got = b82::decodeConfig({0x01, 0x05, 0x06, 0x7F, 0x00});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->four, (std::array<bool, 4>{true, true, false, true}));
    EXPECT_EQ(got->three, (std::array<bool, 3>{false, true, true}));
    EXPECT_EQ(got->seven, (std::array<bool, 7>{true, true, true, true, true, true, true}));
    // Bits above the flags are not read.
    const auto high = b82::decodeConfig({0xFE, 0xF8, 0xF8, 0x80, 0xFF});
    ASSERT_TRUE(high);
    // 0xFE has bit 0 clear and 0xF8 has bits 0 to 2 clear, so no flag is set although both bytes
    // are far from zero.
    EXPECT_EQ(high->four, (std::array<bool, 4>{}));
    EXPECT_EQ(high->seven, (std::array<bool, 7>{}));
    // Byte 4 is not read but must be there.
    EXPECT_FALSE(b82::decodeConfig({0x01, 0x05, 0x06, 0x7F}).has_value());

    // The encoded form has three bytes, not the five that decodeConfig needs, so it cannot be
    // decoded back. False, true, true in the last three flags make 0x06.
    EXPECT_EQ(b82::encodeConfig({true, false, true, true}, 0x02), (Bytes{0x01, 0x06, 0x02}));
    EXPECT_EQ(b82::encodeConfig({false, true, true, true}, 0xFF), (Bytes{0x00, 0x07, 0xFF}));
}

TEST(Backlight1982Codec, Info) {
    const auto got = b82::decodeInfo({0x10, 0x20, 0x01, 0x03});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->value0, 0x10);
    EXPECT_EQ(got->value1, 0x20);
    EXPECT_EQ(got->status, 0x01);
    EXPECT_EQ(got->effect, 0x03);
    // The effect is the fourth byte, and without it the other three are not returned either.
    EXPECT_FALSE(b82::decodeInfo({0x10, 0x20, 0x01}).has_value());
}

TEST(Backlight1983Codec, FlagsConfigInfo) {
    EXPECT_EQ(b83::decodeFlags({0x0A}), (std::array<bool, 4>{false, true, false, true}));
    // Just the low four bits are flags, so 0xF0 decodes to four false values instead of being
    // refused.
    EXPECT_EQ(b83::decodeFlags({0xF0}), (std::array<bool, 4>{}));
    EXPECT_FALSE(b83::decodeFlags({}).has_value());

    const auto config = b83::decodeConfig({0x01, 0x2C, 0x05});
    ASSERT_TRUE(config);
    EXPECT_EQ(config->value, 300);
    EXPECT_EQ(config->flags, (std::array<bool, 4>{true, false, true, false}));
    EXPECT_FALSE(b83::decodeConfig({0x01, 0x2C}).has_value());
    // The value goes out high byte first, 300 as 0x01 0x2C, then flags 1 and 2 as 0x06.
    EXPECT_EQ(b83::encodeConfig({300, {false, true, true, false}}), (Bytes{0x01, 0x2C, 0x06}));
    // The largest value fills both bytes, and four true flags stop at 0x0F, leaving the high bits
    // clear.
    EXPECT_EQ(b83::encodeConfig({0xFFFF, {true, true, true, true}}), (Bytes{0xFF, 0xFF, 0x0F}));

    const auto info = b83::decodeInfo(padded({0x03, 0x07, 0x02}));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->value0, 3);
    EXPECT_EQ(info->value1, 7);
    EXPECT_EQ(info->status, 2);
    EXPECT_FALSE(b83::decodeInfo({0x03, 0x07}).has_value());
}

} // namespace
