// The layouts of hidden features (0x1E00), ADC measurement (0x1F20), Halcyn prepairing
// (0x1816) and presenter control (0x1A00).

#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "devio/features/adc_measurement_codec.h"
#include "devio/features/halcyn_prepairing_codec.h"
#include "devio/features/hidden_features_codec.h"
#include "devio/features/presenter_control_codec.h"
#include "support/byte_parts.h"

namespace {

using devio::Bytes;
using devio::testing::padded;
namespace adc = devio::adc_measurement;
namespace hf = devio::hidden_features;
namespace hp = devio::halcyn_prepairing;
namespace pc = devio::presenter_control;

// The decoder compares the whole byte with 1. It is neither a non-zero test nor a bit test: 0x02
// is non-zero and 0xFF has bit 0 set, yet both give false. An empty payload gives no value at all,
// which a caller must keep apart from a decoded false.
TEST(HiddenFeaturesCodec, OnlyOneMeansEnabled) {
    EXPECT_EQ(hf::decodeEnabled({0x01}), true);
    EXPECT_EQ(hf::decodeEnabled({0x00}), false);
    EXPECT_EQ(hf::decodeEnabled({0x02}), false);
    EXPECT_EQ(hf::decodeEnabled({0xFF}), false);
    EXPECT_FALSE(hf::decodeEnabled({}).has_value());
    EXPECT_EQ(hf::encodeEnabled(true), Bytes{0x01});
    EXPECT_EQ(hf::encodeEnabled(false), Bytes{0x00});
}

TEST(AdcMeasurementCodec, State) {
    // The flags in expected stand in the order bit1, bit0, bit2, bit3, not by rising bit number,
    // and the comparisons below index them in that order.
    struct adc_state_row {
        const char* what;
        Bytes payload;
        std::optional<std::array<int, 5>> expected; // value, bit1, bit0, bit2, bit3
    };
    // In the first row 0x12 0x34 is read high byte first as 0x1234, and 0x05 is binary 0101, so
    // bit0 and bit2 are set. In the third, 0xF8 leaves only bit3 of the low four. Three bytes are
    // the minimum; a fourth is ignored.
    const adc_state_row rows[] = {
        {"12 34 05", {0x12, 0x34, 0x05}, std::array<int, 5>{0x1234, 0, 1, 1, 0}},
        {"event 00 10 02 00", {0x00, 0x10, 0x02, 0x00}, std::array<int, 5>{16, 1, 0, 0, 0}},
        {"bits 4-7 are not read", {0xFF, 0xFF, 0xF8}, std::array<int, 5>{0xFFFF, 0, 0, 0, 1}},
        {"two bytes", {0x12, 0x34}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto got = adc::decodeState(row.payload);
        // This must be an ASSERT: once both sides agree on having a value, the dereference of
        // row.expected below is valid.
        ASSERT_EQ(got.has_value(), row.expected.has_value());
        if (got) {
            const auto& e = *row.expected;
            EXPECT_EQ(got->value, e[0]);
            EXPECT_EQ(got->bit1, e[1] != 0);
            EXPECT_EQ(got->bit0, e[2] != 0);
            EXPECT_EQ(got->bit2, e[3] != 0);
            EXPECT_EQ(got->bit3, e[4] != 0);
        }
    }
}

// The number is the whole first byte, and its lowest bit decides whether the second byte is looked
// at: 0x06 leaves the flag unset although 0x01 follows, while 0x07 with the same byte gives true.
TEST(AdcMeasurementCodec, Function3FlagOnlyWithBit0) {
    const auto even = adc::decodeFunction3({0x06, 0x01});
    ASSERT_TRUE(even);
    EXPECT_EQ(even->number, 6);
    EXPECT_FALSE(even->flag.has_value());
    const auto odd = adc::decodeFunction3({0x07, 0x01});
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->number, 7);
    EXPECT_EQ(odd->flag, true);
    // 0xFE is non-zero and still gives false, so the flag is not a plain non-zero test of the
    // second byte.
    EXPECT_EQ(adc::decodeFunction3({0xFF, 0xFE})->flag, false);
    EXPECT_EQ(adc::decodeFunction3({0xFF, 0xFE})->number, 255);
    // One byte is refused as a whole.
    EXPECT_FALSE(adc::decodeFunction3({0x07}).has_value());
}

TEST(HalcynPrepairingCodec, Record) {
    // The encoder writes the selector and then just the data it was given. It does not pad, unlike
    // the decoder below.
    EXPECT_EQ(hp::encodeRecord({0x05, {0x10, 0x20}}), (Bytes{0x05, 0x10, 0x20}));
    EXPECT_EQ(hp::encodeRecord({0x05, {}}), Bytes{0x05});

    // Selector 7 and the bytes 0x00 to 0x0E make 16 bytes in all, so the data part is 15 bytes,
    // the length to which the decoder fills up shorter answers.
    Bytes sixteen{0x07};
    for (devio::Byte b = 0; b <= 0x0E; ++b)
        sixteen.push_back(b);
    const auto whole = hp::decodeRecord(sixteen);
    EXPECT_EQ(whole.selector, 7);
    EXPECT_EQ(whole.data, Bytes(sixteen.begin() + 1, sixteen.end()));

    // Two data bytes are followed by 13 zeros to reach 15. The caller cannot tell these zeros from
    // zeros that the device sent.
    const auto shortOne = hp::decodeRecord({0x09, 0xAA, 0xBB});
    EXPECT_EQ(shortOne.selector, 9);
    EXPECT_EQ(shortOne.data, devio::testing::cat({{0xAA, 0xBB}, Bytes(13, 0)}));
    EXPECT_EQ(hp::decodeRecord({}).data, Bytes(15, 0));
    // A longer answer stays whole.
    EXPECT_EQ(hp::decodeRecord(Bytes(40, 0x01)).data.size(), 39u);
}

TEST(PresenterControlCodec, ValueAndParameters) {
    EXPECT_EQ(pc::decodeValue({0xFF, 0x00}), 0xFF00);
    EXPECT_FALSE(pc::decodeValue({0xFF}).has_value());
    // The 16-bit value goes out high byte first, with the second argument as the third byte.
    EXPECT_EQ(pc::encodeValue(0x0102, 3), (Bytes{0x01, 0x02, 0x03}));
    // Nine arguments make eleven bytes because the third and the fifth are 16 bits wide: 7 single
    // bytes plus 2 times 2.
    EXPECT_EQ(pc::encodeParameters({1, 2, 0x0304, 5, 0x0607, 8, 9, 10, 11}),
              (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

    // Nine bytes are the shortest accepted answer: b, d, f, g and h take one byte each, c and e
    // two each. Only i is optional, and it is read from the tenth byte when there is one.
    const auto nine = pc::decodeParameters({2, 3, 4, 5, 6, 7, 8, 9, 10});
    ASSERT_TRUE(nine);
    EXPECT_EQ(nine->b, 2);
    EXPECT_EQ(nine->c, 0x0304);
    EXPECT_EQ(nine->d, 5);
    EXPECT_EQ(nine->e, 0x0607);
    EXPECT_EQ(nine->f, 8);
    EXPECT_EQ(nine->g, 9);
    EXPECT_EQ(nine->h, 10);
    EXPECT_FALSE(nine->i.has_value());
    EXPECT_EQ(pc::decodeParameters(padded({2, 3, 4, 5, 6, 7, 8, 9, 10, 11}))->i, 11);
    EXPECT_FALSE(pc::decodeParameters({2, 3, 4, 5, 6, 7, 8, 9}).has_value());
}

} // namespace
