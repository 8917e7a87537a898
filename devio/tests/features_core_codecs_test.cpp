// The layouts of the core features 0x0008, 0x0009, 0x0021, 0x00C0-0x00C3 and 0x00D0: what each
// decoder takes from a payload, where it refuses, and the parameter bytes it builds.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/core/vexil_report.h"
#include "devio/features/crypto_identifier_codec.h"
#include "devio/features/dfu_codec.h"
#include "devio/features/dfu_control_codec.h"
#include "devio/features/subdevices_codec.h"
#include "devio/features/switch_and_keep_alive_codec.h"

namespace {

using devio::Byte;
using Bytes = std::vector<Byte>;

// Each flag has a fixed place in the text, so a wrong bit shows at once in a failed comparison.
// The byte 0xA5 has the high nibble 1010, which sets bits 7 and 5 and gives "-5-7".
std::string coreCodecFlags(const devio::IIFeature0009Subdevices::SubdeviceFlags& f) {
    return std::string(f.bit4 ? "4" : "-") + (f.bit5 ? "5" : "-") + (f.bit6 ? "6" : "-") +
           (f.bit7 ? "7" : "-");
}

TEST(KeepAliveCodec, TimeoutsAreHighByteFirstAndShortAnswersAreRefused) {
    namespace c = devio::switch_and_keep_alive;
    // Both decoders run over every row, and an empty optional stands for a refusal. The bytes 01
    // F4 are too few for a range, yet they are a valid final timeout of 0x01F4 = 500. With three
    // bytes the range is still refused, while the final timeout reads the first two and gives 10.
    const struct {
        const char* what;
        Bytes payload;
        std::optional<std::uint16_t> min, max, final;
    } rows[] = {
        {"range 10 to 10000", {0x00, 0x0A, 0x27, 0x10}, 10, 10000, 10},
        {"granted 500", {0x01, 0xF4}, std::nullopt, std::nullopt, 500},
        {"three bytes", {0x00, 0x0A, 0x27}, std::nullopt, std::nullopt, 10},
        {"one byte", {0x01}, std::nullopt, std::nullopt, std::nullopt},
        {"nothing", {}, std::nullopt, std::nullopt, std::nullopt},
        {"padded",
         {0xFF, 0xFF, 0x80, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         0xFFFF,
         0x8001,
         0xFFFF},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto range = c::decodeTimeoutRange(row.payload);
        // This has to be an ASSERT: the lines below dereference row.min and row.max, which are
        // empty in the refused rows. A new row must set min and max together, because only min is
        // checked here.
        ASSERT_EQ(range.has_value(), row.min.has_value());
        if (range) {
            EXPECT_EQ(range->timeoutMin, *row.min);
            EXPECT_EQ(range->timeoutMax, *row.max);
        }
        // The final timeout comes from the first two bytes, so in rows with a full range it equals
        // the minimum.
        EXPECT_EQ(c::decodeFinalTimeout(row.payload), row.final);
    }
    EXPECT_EQ(c::keepAliveParams(0x1234), (Bytes{0x12, 0x34}));
    EXPECT_EQ(c::keepAliveParams(0x00FF), (Bytes{0x00, 0xFF}));
}

TEST(SubdevicesCodec, FlagsAreBitsFourToSevenAndTwoBytesAreNeeded) {
    namespace c = devio::subdevices;
    // The three decoders read the same two bytes differently. The count takes byte 0 as the number
    // and bits 6 and 7 of byte 1 as flags. The info takes its flags from byte 0 and byte 1 whole.
    // The change takes the index from byte 0 and all four flags from byte 1. So 03 3F is count 3
    // with no flags, info 63, and index 3 with flags 4 and 5.
    const struct {
        const char* what;
        int function;
        Bytes payload;
        std::string count;  // count and its two flags, or "refused"
        std::string info;   // flags and info byte
        std::string change; // index and flags of a notification
    } rows[] = {
        {"notification example", 0, {0x02, 0xA5}, "2 -7", "---- 165", "2 -5-7"},
        {"index 255", 0, {0xFF, 0xF0}, "255 67", "4567 240", "255 4567"},
        {"count with both flags", 0, {0x03, 0xC0}, "3 67", "---- 192", "3 --67"},
        {"count without flags", 0, {0x03, 0x3F}, "3 --", "---- 63", "3 45--"},
        {"low nibble is not used", 0, {0x0F, 0x0F}, "15 --", "---- 15", "15 ----"},
        {"other event number", 1, {0x02, 0xA5}, "2 -7", "---- 165", "refused"},
        {"one byte", 0, {0x02}, "refused", "refused", "refused"},
        {"nothing", 0, {}, "refused", "refused", "refused"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto count = c::decodeCount(row.payload);
        // The conditional covers the whole concatenation, so an empty result is never dereferenced
        // and becomes the text "refused", which the row can compare directly.
        EXPECT_EQ(count ? std::to_string(count->count) + " " + (count->flags.bit6 ? "6" : "-") +
                              (count->flags.bit7 ? "7" : "-")
                        : "refused",
                  row.count);
        const auto info = c::decodeSubdeviceInfo(row.payload);
        EXPECT_EQ(info ? coreCodecFlags(info->flags) + " " + std::to_string(info->info) : "refused",
                  row.info);
        // Only this decoder is given the function number. The same bytes 02 A5 are a change under
        // number 0 and are refused under number 1.
        const auto change = c::decodeChange(row.function, row.payload);
        EXPECT_EQ(change ? std::to_string(change->index) + " " + coreCodecFlags(change->flags)
                         : "refused",
                  row.change);
    }
}

TEST(CryptoIdentifierCodec, AHalfComesOnlyFromSixteenBytesOfALongAnswer) {
    namespace c = devio::crypto_identifier;
    // Sixteen different values, 0 to 15, so that a shifted or reordered copy could not pass as
    // equal.
    Bytes sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen.push_back(static_cast<Byte>(i));
    Bytes longer = sixteen;
    longer.push_back(0xEE);
    // Report id and length must both fit. Sixteen bytes under the short id are refused, since
    // padding could have filled them up, and fifteen bytes under the long id are refused as well.
    const struct {
        const char* what;
        Byte reportId;
        Bytes payload;
        bool taken;
    } rows[] = {
        {"long answer", devio::vexil::long_report_id, sixteen, true},
        {"bytes past 16 are dropped", devio::vexil::long_report_id, longer, true},
        {"a reassembled answer", devio::vexil::brennic_report_id, sixteen, true},
        {"a short report padded to 16", devio::vexil::short_report_id, sixteen, false},
        {"a long answer of 15 bytes", devio::vexil::long_report_id, Bytes(15, 1), false},
        {"nothing", devio::vexil::long_report_id, {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto half = c::decodeHalf(row.reportId, row.payload);
        ASSERT_EQ(half.has_value(), row.taken);
        // Every accepted row must give the same sixteen bytes, which also proves that the trailing
        // 0xEE of the 17-byte payload is cut off.
        if (half)
            EXPECT_EQ(*half, sixteen);
    }
    EXPECT_TRUE(c::isForeignRegeneration(2));
    EXPECT_FALSE(c::isForeignRegeneration(0));
    EXPECT_FALSE(c::isForeignRegeneration(1));
}

TEST(DfuControlCodec, WritesEndInTheGuardAndReadsRefuseShortAnswers) {
    namespace c = devio::dfu_control;
    // Three different guard bytes make a swapped order visible in the expected parameters.
    const c::Guard guard{0xA1, 0xB2, 0xC3};
    EXPECT_EQ(c::enterDfuParams(guard), (Bytes{0xA1, 0xB2, 0xC3}));
    EXPECT_EQ(c::c1WriteParams(1, 2, 3, 4, guard), (Bytes{1, 2, 3, 4, 0xA1, 0xB2, 0xC3}));
    // Two zero bytes fill the gap after the two values, so the guard starts at byte 4, just as it
    // does after the four values of the write above.
    EXPECT_EQ(c::settingsWriteParams(5, 7, guard), (Bytes{5, 7, 0, 0, 0xA1, 0xB2, 0xC3}));

    // One payload feeds all three decoders. The 0x00C1 value is byte 1. The 0x00C2 flag is bit 0
    // of byte 2, so 0xFE is off and 0xFF is on. The 0x00C3 state needs seven bytes: its flag is
    // bit 0 of byte 0, bytes 1 to 3 follow as single values, and bytes 4 to 6 are the further
    // ones.
    const struct {
        const char* what;
        Bytes payload;
        std::int32_t c1;
        std::string c2; // "on", "off" or "refused"
        std::string c3;
    } rows[] = {
        {"state example",
         {0x03, 0x0A, 0x0B, 0x0C, 0x11, 0x22, 0x33, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         0x0A,
         "on",
         "on 0a 0b 0c 112233"},
        {"byte 2 0xFE", {0, 0, 0xFE, 0, 0, 0, 0}, 0, "off", "off 00 fe 00 000000"},
        {"byte 2 0xFF", {0xFE, 0x01, 0xFF, 0, 0, 0, 0x99}, 1, "on", "off 01 ff 00 000099"},
        {"six bytes", {1, 2, 3, 4, 5, 6}, 2, "on", "refused"},
        {"two bytes", {1, 2}, 2, "refused", "refused"},
        {"one byte: 0x00C1 reads 0", {1}, 0, "refused", "refused"},
        {"nothing", {}, 0, "refused", "refused"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // This decoder has no way to refuse: a payload without byte 1 gives 0, which a caller
        // cannot tell from a real 0.
        EXPECT_EQ(c::decodeC1Value(row.payload), row.c1);
        const auto flag = c::decodeC2Flag(row.payload);
        EXPECT_EQ(flag ? (*flag ? "on" : "off") : "refused", row.c2);
        const auto state = c::decodeC3State(row.payload);
        // The text stays "refused" unless a state was decoded, so one string comparison covers
        // both outcomes.
        std::string c3 = "refused";
        if (state) {
            char text[64];
            std::snprintf(text, sizeof text, "%s %02x %02x %02x %02x%02x%02x",
                          state->flag ? "on" : "off", state->first, state->second, state->third,
                          state->further[0], state->further[1], state->further[2]);
            c3 = text;
        }
        EXPECT_EQ(c3, row.c3);
    }
}

TEST(DfuControlCodec, OnlyAForeignWriteOfTwoBytesTellsACookie) {
    namespace c = devio::dfu_control;
    // The value is the first two bytes, high byte first; the third byte 0x56 in the first row is
    // ignored. The read row has enough bytes and is refused for its function number alone.
    const struct {
        const char* what;
        unsigned function;
        Bytes payload;
        std::optional<std::uint16_t> value;
    } rows[] = {
        {"write", 1, {0x12, 0x34, 0x56}, 0x1234},
        {"write of two bytes", 1, {0xFF, 0x01}, 0xFF01},
        {"read", 0, {0x12, 0x34}, std::nullopt},
        {"write of one byte", 1, {0x12}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The 5 is the software id of the other program, and it must come back unchanged in the
        // result.
        const auto set = c::decodeC0ForeignAnswer(row.function, 5, row.payload);
        ASSERT_EQ(set.has_value(), row.value.has_value());
        if (set) {
            EXPECT_EQ(set->swid, 5u);
            EXPECT_EQ(set->value, *row.value);
        }
    }
}

TEST(DfuCodec, PacketsCycleThroughFourFunctionsAndStatusesSitInByteFour) {
    namespace c = devio::dfu;
    // The number is the index plus one, and the function is the number modulo 4: index 3 gives
    // number 4 and function 0, index 4 gives number 5 and function 1. The last index wraps round
    // to number 0 without an error.
    const struct {
        std::uint32_t index;
        std::uint32_t number;
        Byte function;
    } packets[] = {{0, 1, 1}, {1, 2, 2}, {2, 3, 3}, {3, 4, 0}, {4, 5, 1}, {0xFFFFFFFF, 0, 0}};
    for (const auto& p : packets) {
        SCOPED_TRACE(p.index);
        EXPECT_EQ(c::packetNumber(p.index), p.number);
        EXPECT_EQ(c::packetFunction(c::packetNumber(p.index)), p.function);
    }
    // Bytes 0 to 3 hold the packet number, high byte first, so 00 00 01 2C is 300. The status is
    // byte 4, read as unsigned, so 0xFF is 255. A missing status reads as 0, while a packet number
    // of fewer than four bytes is refused.
    const struct {
        const char* what;
        Bytes payload;
        std::int32_t status;
        std::optional<std::uint32_t> packet;
    } rows[] = {
        {"notification example",
         {0x00, 0x00, 0x01, 0x2C, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         1,
         300},
        {"highest number", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 255, 0xFFFFFFFF},
        {"number without status", {0x01, 0x02, 0x03, 0x04}, 0, 0x01020304},
        {"three bytes", {0, 0, 1}, 0, std::nullopt},
        {"nothing", {}, 0, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(c::statusOf(row.payload), row.status);
        EXPECT_EQ(c::decodeNotifiedPacket(row.payload), row.packet);
    }
}

} // namespace
