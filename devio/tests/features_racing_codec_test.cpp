// The racing features' codecs: force feedback's fixed-point fields at, beyond and far beyond
// full scale (NaN and infinities included), and the malformed payloads each decoder refuses.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/features/axis_response_curve_codec.h"
#include "devio/features/configuration_profiles_codec.h"
#include "devio/features/force_feedback_codec.h"
#include "devio/features/game_data_display_codec.h"
#include "devio/features/pedals_codec.h"
#include "support/feature_rig.h"

namespace {

namespace ff = devio::force_feedback;
using devio::Bytes;
using devio::testing::rig_bytes;

// Converting a float outside the int range, or NaN, to int is undefined: these rows used to
// come out as the int's lowest value and were then clamped to the wrong end.
TEST(ForceFeedbackCodec, LevelsAtAndBeyondFullScale) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The encoder is a function pointer, so one table drives four different conversions. expected
    // is 32 bits wide, so a result outside a 16-bit or 8-bit field would show up as itself and not
    // wrapped.
    struct row {
        const char* name;
        std::int32_t (*encode)(float);
        float value;
        std::int32_t expected;
    };
    // Products are cut toward zero, then held to the field's range: 0.5 * 32767 = 16383.5 gives
    // 16383, and 0.25 * 65535 = 16383.75 gives 16383. Full scale is 32767 for both signed and
    // unsigned levels, so signed -1.0 is -32767 and only larger negatives reach -32768, while
    // unsigned 2.0 still fits as 65534 and 3.0 stops at 65535. NaN gives 0 in each encoder.
    const row rows[] = {
        {"signed 1.0", ff::signedLevelValue, 1.0f, 32767},
        {"signed -1.0", ff::signedLevelValue, -1.0f, -32767},
        {"signed -2.0", ff::signedLevelValue, -2.0f, -32768},
        {"signed 1.5", ff::signedLevelValue, 1.5f, 32767},
        {"signed 0.5 truncates", ff::signedLevelValue, 0.5f, 16383},
        {"signed -0.5 truncates toward zero", ff::signedLevelValue, -0.5f, -16383},
        {"signed NaN", ff::signedLevelValue, nan, 0},
        {"signed +inf", ff::signedLevelValue, inf, 32767},
        {"signed -inf", ff::signedLevelValue, -inf, -32768},
        {"signed 1e30", ff::signedLevelValue, 1e30f, 32767},
        {"signed -1e30", ff::signedLevelValue, -1e30f, -32768},
        {"unsigned 1.0", ff::unsignedLevelValue, 1.0f, 32767},
        {"unsigned 2.0", ff::unsignedLevelValue, 2.0f, 65534},
        {"unsigned 3.0", ff::unsignedLevelValue, 3.0f, 65535},
        {"unsigned -1.0", ff::unsignedLevelValue, -1.0f, 0},
        {"unsigned NaN", ff::unsignedLevelValue, nan, 0},
        {"unsigned 1e30", ff::unsignedLevelValue, 1e30f, 65535},
        {"byte 0.5", ff::byteLevelValue, 0.5f, 127},
        {"byte 1.0", ff::byteLevelValue, 1.0f, 255},
        {"byte -0.2", ff::byteLevelValue, -0.2f, 0},
        {"byte 2.0", ff::byteLevelValue, 2.0f, 255},
        {"byte NaN", ff::byteLevelValue, nan, 0},
        {"byte 1e30", ff::byteLevelValue, 1e30f, 255},
        {"fraction 1.0", ff::fractionValue, 1.0f, 65535},
        {"fraction 0.25", ff::fractionValue, 0.25f, 16383},
        {"fraction -1.0", ff::fractionValue, -1.0f, 0},
        {"fraction NaN", ff::fractionValue, nan, 0},
        {"fraction +inf", ff::fractionValue, inf, 65535},
        {"fraction 3e9", ff::fractionValue, 3e9f, 65535},
    };
    for (const row& r : rows) {
        // The rows share one EXPECT line, so the trace is what tells which row failed.
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.encode(r.value), r.expected);
    }
    // Both ends must be exact, hence plain equality on floats.
    EXPECT_EQ(ff::fractionOf(65535), 1.0f);
    EXPECT_EQ(ff::fractionOf(0), 0.0f);
    // Dividing and multiplying back can land just below the whole number, and truncation then
    // loses one. A word may therefore return as itself or one lower, but not higher: 255 may come
    // back as 255 or 254.
    for (std::uint32_t word : {0u, 1u, 255u, 16383u, 32768u, 65534u, 65535u}) {
        const std::int32_t again =
            ff::fractionValue(ff::fractionOf(static_cast<std::uint16_t>(word)));
        EXPECT_TRUE(again == static_cast<std::int32_t>(word) ||
                    again + 1 == static_cast<std::int32_t>(word))
            << word << " came back as " << again;
    }
}

TEST(ForceFeedbackCodec, ExpiredForces) {
    struct row {
        const char* name;
        const char* payload;
        // nullopt stands for a refused payload and an empty vector for a valid list of none; the
        // two must not be merged.
        std::optional<std::vector<unsigned>> expected;
    };
    // The first byte counts the one-byte entries behind it: "02 04 07" gives 4 and 7. "03 01 02"
    // promises three and holds two, so the whole payload is refused and no partial list comes
    // back. An empty payload lacks even the count.
    const row rows[] = {
        {"two", "02 04 07", std::vector<unsigned>{4, 7}},
        {"none", "00", std::vector<unsigned>{}},
        {"all bytes", "03 01 02 FF", std::vector<unsigned>{1, 2, 255}},
        {"one past the end", "03 01 02", std::nullopt},
        {"count alone", "01", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ff::decodeExpiredForces(rig_bytes(r.payload)), r.expected);
    }
}

TEST(GameDataDisplayCodec, BlocksUpTo255Bytes) {
    namespace gd = devio::game_data_display;
    // The fields below take this string by pointer together with a width, so it has to stay alive
    // through the calls.
    const std::string text = "abc";
    // 1 + 2 + 252 bytes is the longest block.
    const auto longest = gd::textBlock(7, {1, 2}, {{&text, 200}, {&text, 52}});
    ASSERT_TRUE(longest);
    EXPECT_EQ(longest->size(), 255u);
    // Three bytes precede the first field, so it starts at index 3. "abc" ends at 5 and the rest
    // of its 200 bytes is zero, as index 6 shows; the second field starts at 3 + 200 = 203.
    EXPECT_EQ((*longest)[3], 'a');
    EXPECT_EQ((*longest)[6], 0);
    EXPECT_EQ((*longest)[203], 'a');
    // 1 + 2 + 200 + 53 = 256, one byte over the limit.
    EXPECT_FALSE(gd::textBlock(7, {1, 2}, {{&text, 200}, {&text, 53}}));
    // The sum here is 1 + 4 * 255 = 1021, which is 253 when cut to eight bits. The limit has to be
    // checked on the full sum, or this block would pass.
    EXPECT_FALSE(gd::textBlock(7, {}, {{&text, 255}, {&text, 255}, {&text, 255}, {&text, 255}}));

    // The item answer is cut or zero-filled to six bytes.
    const gd::ItemAnswer cut = gd::decodeItem(rig_bytes("0D 0A 01"));
    // The type is the second byte, 0A = 10.
    EXPECT_EQ(cut.type, 10);
    EXPECT_EQ(cut.item.lengths[1], 1u);
    EXPECT_EQ(cut.item.lengths[0], 0u);
    // With no bytes at all the answer is zero-filled, so decoding still yields type 0 and no
    // failure.
    EXPECT_EQ(gd::decodeItem({}).type, 0);
}

TEST(RacingCodecs, MalformedPayloads) {
    namespace cp = devio::configuration_profiles;
    namespace arc = devio::axis_response_curve;
    struct row {
        const char* name;
        const char* payload;
        bool profiles;  // cp::decodeInfo takes it
        bool name_ok;   // cp::decodeName takes it
        bool pedals;    // pedal_status::decodeStatus takes it
        bool page_head; // arc::decodePage takes it
        bool points;    // and finds all its points
    };
    // Each payload goes to all four decoders, which read the same bytes differently. "03 00 01 02"
    // has too few info bytes for a count of 3 and too few pairs for the pedals, yet is a valid
    // name of length 0. In the last two rows a point takes four bytes, so the four bytes behind
    // the head hold one point but not two.
    const row rows[] = {
        {"empty", "", false, false, false, false, false},
        {"one byte", "00", false, false, true, false, false},
        {"count 2, 2 info bytes", "02 00 01 02", true, true, false, true, false},
        {"count 3, 2 info bytes", "03 00 01 02", false, true, false, true, false},
        {"name of 2 in 2 bytes", "00 02 41 42", true, true, true, true, false},
        {"name of 3 in 2 bytes", "00 03 41 42", true, false, true, true, false},
        {"one page point", "00 00 00 01 00 01 00 02", true, true, true, true, true},
        {"one page point of two", "00 00 00 02 00 01 00 02", true, true, true, true, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const Bytes p = rig_bytes(r.payload);
        cp::Refusal why = cp::Refusal::none;
        EXPECT_EQ(cp::decodeInfo(p, &why).has_value(), r.profiles);
        // beyondPayload is reserved for a count that outruns a payload with both leading bytes
        // present. Shorter payloads fail for another reason, and a success must not report it.
        EXPECT_EQ(why == cp::Refusal::beyondPayload, !r.profiles && p.size() >= 2);
        EXPECT_EQ(cp::decodeName(p).has_value(), r.name_ok);
        EXPECT_EQ(devio::pedal_status::decodeStatus(p).has_value(), r.pedals);
        // The page has two levels of success: the head may decode while points stays empty,
        // because the points announced are not all there.
        const auto page = arc::decodePage(p);
        EXPECT_EQ(page.has_value(), r.page_head);
        if (page)
            EXPECT_EQ(page->points.has_value(), r.points);
    }
}

TEST(AxisResponseCurveCodec, PacketsOfAtMostTheDevicesSize) {
    namespace arc = devio::axis_response_curve;
    // Ten points at four per packet split into 4, 4 and 2. A point takes four bytes after one
    // leading byte, so the sizes are 1 + 16, 1 + 16 and 1 + 8.
    std::vector<arc::Point> points(10, arc::Point{0x0102, 0x0304});
    const auto packets = arc::writePackets(points, 4);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].size(), 17u);
    EXPECT_EQ(packets[1].size(), 17u);
    EXPECT_EQ(packets[2].size(), 9u);
    EXPECT_EQ(packets[2][0], 2);
    // The high byte of 0x0102 goes first.
    EXPECT_EQ(packets[2][1], 0x01);
    // No number of packets could carry the points at zero per packet, so the result is empty.
    EXPECT_TRUE(arc::writePackets(points, 0).empty());
}

} // namespace
