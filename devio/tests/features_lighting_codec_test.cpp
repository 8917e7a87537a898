// The lighting codecs: the RPM indicators' three packings of LED values both ways, 0x8081's
// blocks at and beyond their capacity, and the decoders' refusal of short payloads.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "devio/features/color_led_effects_codec.h"
#include "devio/features/per_key_lighting_codec.h"
#include "devio/features/rpm_indicator_codec.h"

namespace {

using devio::Byte;
using Bytes = std::vector<Byte>;
using Values = std::vector<unsigned>;
namespace rpm = devio::rpm_indicator;
namespace key_lighting = devio::per_key_lighting;
namespace effects = devio::color_led_effects;

// count may differ from the length of values, and unpacked from values: packing can cut or mask
// what it is given, so a round trip need not return the input.
struct packing_row {
    const char* what;
    unsigned format;
    unsigned count;
    Values values;
    Bytes packed;
    Values unpacked; // what `count` values read back from `packed` give
};

TEST(LightingCodecPacking, EachFormatBothWays) {
    // Format 3 fills each byte from bit 0 up: 1, 0, 1, 1 followed by four zeros is 1 + 4 + 8 =
    // 0x0D, and the last two ones make 0x03. Each 5 sets its bit and reads back as 1. In format 1
    // count limits only unpacking: two values are packed, one is read.
    const packing_row rows[] = {
        {"format 1: three bytes a value, whatever the count",
         1,
         1,
         {0x123456, 0xABCDEF},
         {0x12, 0x34, 0x56, 0xAB, 0xCD, 0xEF},
         {0x123456}},
        {"format 1 keeps the low 24 bits", 1, 1, {0xFF010203}, {0x01, 0x02, 0x03}, {0x010203}},
        {"format 2: the low bytes of at most count values",
         2,
         2,
         {0x101, 0x202, 0x303},
         {0x01, 0x02},
         {0x01, 0x02}},
        {"format 3: a bit a value, a byte after every eight",
         3,
         10,
         {1, 0, 1, 1, 0, 0, 0, 0, 1, 1},
         {0x0D, 0x03},
         {1, 0, 1, 1, 0, 0, 0, 0, 1, 1}},
        {"format 3: exactly eight values, no partial byte",
         3,
         8,
         {5, 5, 5, 5, 5, 5, 5, 5},
         {0xFF},
         {1, 1, 1, 1, 1, 1, 1, 1}},
        {"format 3: count below the values", 3, 3, {1, 1, 1, 1}, {0x07}, {1, 1, 1}},
        {"an unknown format carries nothing", 4, 3, {1, 2, 3}, {}, {}},
        {"format 0 carries nothing", 0, 3, {1, 2, 3}, {}, {}},
    };
    for (const packing_row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(rpm::packValues(row.format, row.count, row.values), row.packed);
        EXPECT_EQ(rpm::unpackValues(row.format, row.count, row.packed), row.unpacked);
    }
}

TEST(LightingCodecPacking, UnpackingStopsAtTheEndOfTheData) {
    // Five bytes hold one whole three-byte value; the two left over are dropped.
    EXPECT_EQ(rpm::unpackValues(1, 5, {1, 2, 3, 4, 5}), (Values{0x010203}));
    EXPECT_EQ(rpm::unpackValues(2, 5, {7, 8}), (Values{7, 8}));
    // One byte gives eight values, zeros included, although 20 were asked for.
    EXPECT_EQ(rpm::unpackValues(3, 20, {0x01}), (Values{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(rpm::unpackValues(3, 4, {}).empty());
}

TEST(LightingCodecBlocks, EachWriteAtAndBeyondItsCapacity) {
    using Z = devio::IFeature8081PerKeyLighting;
    EXPECT_TRUE(key_lighting::individualBlock(std::vector<Z::RgbZone>(4)));
    EXPECT_FALSE(key_lighting::individualBlock(std::vector<Z::RgbZone>(5)));
    // The limits fit a 16-byte block: one leading byte and five colours of three bytes make 16,
    // three ranges of five bytes make 15 and leave a zero at the end, and three colour bytes with
    // 13 zone ids make 16.
    EXPECT_TRUE(key_lighting::consecutiveBlock({1, std::vector<std::array<Byte, 3>>(5)}));
    EXPECT_FALSE(key_lighting::consecutiveBlock({1, std::vector<std::array<Byte, 3>>(6)}));
    EXPECT_TRUE(key_lighting::rangeBlock(std::vector<Z::RgbZoneRange>(3)));
    EXPECT_FALSE(key_lighting::rangeBlock(std::vector<Z::RgbZoneRange>(4)));
    Z::RgbZonesSingleValue single{{1, 2, 3}, Bytes(13, 9)};
    const auto full = key_lighting::singleValueBlock(single);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->size(), 16u);
    EXPECT_EQ(full->back(), 9);
    single.zoneIds.push_back(9);
    EXPECT_FALSE(key_lighting::singleValueBlock(single));

    const auto ranges =
        key_lighting::rangeBlock({{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, {11, 12, 13, 14, 15}});
    EXPECT_EQ(*ranges, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0}));
    EXPECT_EQ(key_lighting::frameEndParams(1, 0x0102, 0x0304), (Bytes{1, 1, 2, 3, 4}));
}

TEST(LightingCodecKeys, ChunksFiltersAndPages) {
    const std::vector<key_lighting::KeyColor> colors{{1, 1, 1, 1}, {5, 5, 5, 5}, {2, 2, 2, 2}};
    // Of these three calls only the one with both 64 and true drops a key; with false, or with 63,
    // the list passes whole.
    EXPECT_EQ(key_lighting::filterKeys(colors, 64, true).size(), 2u);
    EXPECT_EQ(key_lighting::filterKeys(colors, 64, false).size(), 3u);
    EXPECT_EQ(key_lighting::filterKeys(colors, 63, true).size(), 3u);
    const std::vector<key_lighting::KeyColor> many(20);
    // A four-byte header and 14 keys of four bytes make 60; the other six keys are left out. With
    // no keys the null pointer is passed along with a count of zero, and the header goes alone.
    EXPECT_EQ(key_lighting::keyColorsParams(0x0102, many.data(), 20).size(), 60u) << "14 at most";
    EXPECT_EQ(key_lighting::keyColorsParams(0x0102, nullptr, 0), (Bytes{1, 2, 0, 0}));

    EXPECT_FALSE(key_lighting::decodeKeyPage(Bytes(59, 0), 14));
    const auto page = key_lighting::decodeKeyPage({0, 0, 0, 0, 3, 1, 2, 3, 0, 9, 9, 9, 4, 0, 0}, 2);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->size(), 1u) << "a zero key id is an unused slot; a partial item is not read";
    EXPECT_EQ((*page)[0].keyId, 3);
    EXPECT_FALSE(key_lighting::decodeInfo(Bytes(6, 0), false));
    // With the second argument true, bit 1 is taken out of the flags: 0x0007 becomes 0x0005.
    EXPECT_EQ(key_lighting::decodeInfo({0x00, 0x07, 0, 0, 0, 0, 0}, true)->flags, 0x0005);
    EXPECT_FALSE(key_lighting::decodeKeyTypeInfo(Bytes(4, 0)));
}

TEST(LightingCodecEffects, ShortPayloadsAreRefused) {
    EXPECT_FALSE(effects::decodeInfo(Bytes(4, 0)));
    EXPECT_FALSE(effects::decodeZoneInfo(Bytes(4, 0)));
    EXPECT_FALSE(effects::decodeRgbZoneInfo(Bytes(5, 0)));
    EXPECT_FALSE(effects::decodeEffectInfo(Bytes(7, 0)));
    EXPECT_FALSE(effects::decodeEffectParams(Bytes(1, 0)));
    // The first two bytes are not parameters, so two bytes give an empty list; of the 28 that
    // remain in the longer payload ten are kept.
    EXPECT_EQ(effects::decodeEffectParams(Bytes(2, 0))->params.size(), 0u);
    EXPECT_EQ(effects::decodeEffectParams(Bytes(30, 0))->params.size(), 10u);
    EXPECT_FALSE(effects::decodeFourWords(Bytes(9, 0), 2));
    EXPECT_FALSE(effects::decodeRgbInfo(Bytes(7, 0)));
    std::vector<Bytes> parts(7, Bytes(16, 0));
    EXPECT_TRUE(effects::decodeExtendedInfo(parts));
    // One short part refuses the whole set, even with the other six complete. Cut to 11 bytes,
    // this part ends just before index 11.
    parts[1].resize(11);
    EXPECT_FALSE(effects::decodeExtendedInfo(parts));
    // The low 16 bits go ahead of the high ones, each half high byte first: 0x11223344 is sent as
    // 33 44 11 22.
    EXPECT_EQ(effects::rgbValuesParams(0x0102, 0x11223344),
              (Bytes{0x01, 0x01, 0x02, 0x33, 0x44, 0x11, 0x22}));
    EXPECT_EQ(*effects::indexByte(255), 255);
    // Narrowed to a byte, 256 would turn into 0 and -1 into 255, both valid indexes, so they are
    // refused instead.
    EXPECT_FALSE(effects::indexByte(256));
    EXPECT_FALSE(effects::indexByte(-1));
    EXPECT_FALSE(rpm::decodePatternName({2}));
    // The second byte holds 5 but only two characters follow; the name ends with the data.
    EXPECT_EQ(*rpm::decodePatternName({2, 5, 'a', 'b'}), "ab");
}

} // namespace
