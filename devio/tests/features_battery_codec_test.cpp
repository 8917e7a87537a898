/*
 * Checks the decoders of both battery features on raw payloads, with no device involved. Most
 * cases are table rows holding a payload and the expected fields, with an empty optional or a
 * false flag where the decoder must refuse. Payloads longer than the layout are accepted and their
 * tail ignored, while shorter ones are refused. The unified status is decoded twice from the same
 * bytes, as an answer and as an event, because the two readings differ in their masks, their
 * shortest length and their handling of a missing level.
 */
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "devio/features/battery_level_status_codec.h"
#include "devio/features/unified_battery_codec.h"
#include "support/byte_parts.h"

namespace {

using devio::Bytes;
using devio::testing::padded;
namespace bls = devio::battery_level_status;
namespace ub = devio::unified_battery;

struct level_row {
    const char* what;
    Bytes payload;
    // Holds the level, the next level and the status in that order; nullopt means the payload must
    // be refused.
    std::optional<std::array<int, 3>> expected;
};

TEST(BatteryLevelStatusCodec, LevelStatus) {
    const level_row rows[] = {
        {"three bytes", {50, 30, 0}, std::array<int, 3>{50, 30, 0}},
        {"a padded answer", padded({100, 90, 3}), std::array<int, 3>{100, 90, 3}},
        // The values hold unsigned bytes: 0xFF is 255, not -1.
        {"bytes above 0x7F", {0xFF, 0x80, 0xFF}, std::array<int, 3>{255, 128, 255}},
        {"oversized", Bytes(200, 0x07), std::array<int, 3>{7, 7, 7}},
        {"two bytes", {50, 30}, std::nullopt},
        {"one byte", {50}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto got = bls::decodeLevelStatus(row.payload);
        // ASSERT ends the test on a mismatch, so below this line a decoded result implies that
        // row.expected holds a value too.
        ASSERT_EQ(got.has_value(), row.expected.has_value());
        if (got) {
            EXPECT_EQ(got->dischargeLevel, (*row.expected)[0]);
            EXPECT_EQ(got->dischargeNextLevel, (*row.expected)[1]);
            EXPECT_EQ(got->status, (*row.expected)[2]);
        }
    }
}

struct capability_row {
    const char* what;
    Bytes payload;
    // int is wide enough for the battery life, the one field built from two bytes, which can reach
    // 65535.
    std::optional<std::array<int, 4>> expected; // levels, flags, life, critical
};

TEST(BatteryLevelStatusCodec, Capability) {
    // Bytes 2 and 3 form the life, high byte first: 0x01 0x2C is 300, and a payload of ones gives
    // 1 * 256 + 1 = 257. Four bytes lack the critical level, so the whole payload is refused.
    const capability_row rows[] = {
        {"nominal life is big-endian", {4, 0x05, 0x01, 0x2C, 5}, std::array<int, 4>{4, 5, 300, 5}},
        {"flags pass whole", padded({2, 0xFF, 0xFF, 0xFF, 0xFE}),
         std::array<int, 4>{2, 255, 65535, 254}},
        {"oversized", Bytes(64, 1), std::array<int, 4>{1, 1, 257, 1}},
        {"four bytes", {4, 5, 1, 0x2C}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto got = bls::decodeCapability(row.payload);
        ASSERT_EQ(got.has_value(), row.expected.has_value());
        if (got) {
            EXPECT_EQ(got->numberOfLevels, (*row.expected)[0]);
            EXPECT_EQ(got->flags, (*row.expected)[1]);
            EXPECT_EQ(got->nominalBatteryLife, (*row.expected)[2]);
            EXPECT_EQ(got->batteryCriticalLevel, (*row.expected)[3]);
        }
    }
}

TEST(UnifiedBatteryCodec, Capabilities) {
    EXPECT_FALSE(ub::decodeCapabilities({}).has_value());
    EXPECT_FALSE(ub::decodeCapabilities({0x0F}).has_value());
    // The shortest valid payload, a padded one and an oversized one must decode alike.
    for (const Bytes& p : {Bytes{0x0F, 0x03}, padded({0x0F, 0x03}), Bytes(100, 0x0F)}) {
        SCOPED_TRACE(p.size());
        auto got = ub::decodeCapabilities(p);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->capabilityByte0, 0x0F);
        // Compared with the payload itself because the second byte differs between the cases: 0x03
        // in two of them, 0x0F in the oversized one.
        EXPECT_EQ(got->capabilityByte1, p[1]);
    }
}

// The answer and the event read the same bytes in two ways; each row gives both readings.
struct status_row {
    const char* what;
    Bytes payload;
    // GetStatus: empty when refused; level and power empty when the answer does not say.
    bool answerDecodes;
    // Shared by both readings, since each takes the state of charge as the whole first byte.
    std::uint32_t soc;
    // Empty when none of bits 0 to 3 is set in byte 1, so a caller can tell an unknown level from
    // level 0.
    std::optional<std::uint32_t> answerLevel;
    std::uint32_t answerCharging;
    // Empty for a three-byte answer, which ends before the power byte but is still accepted.
    std::optional<std::uint32_t> answerPower;
    // Event 0: empty when refused.
    bool eventDecodes;
    // Not optional: with no level bit set, the event falls back to 3.
    std::uint32_t eventLevel;
    std::uint32_t eventCharging;
    std::uint32_t eventPower;
};

// The answer passes the charging and power bytes whole, while the event keeps their low three
// bits: 0x0B gives 11 against 3, 0x0D gives 13 against 5, and 0xFF gives 255 against 7. In both
// readings the lowest level bit wins, so 0x0F is level 0.
const status_row k_status_rows[] = {
    {"80 percent, level bit 3, charging",
     {0x50, 0x08, 0x01, 0x00},
     true,
     80,
     3u,
     1,
     0u,
     true,
     3,
     1,
     0},
    {"bit 1 wins over bit 2", {10, 0x06, 0, 0}, true, 10, 1u, 0, 0u, true, 1, 0, 0},
    {"bit 0 wins over all", {10, 0x0F, 0, 0}, true, 10, 0u, 0, 0u, true, 0, 0, 0},
    {"charging byte passed whole by the answer only",
     {10, 0x01, 0x0B, 0x0D},
     true,
     10,
     0u,
     11,
     13u,
     true,
     0,
     3,
     5},
    {"no level bit: the answer knows no level, the event says 3",
     {10, 0x00, 0, 0},
     true,
     10,
     std::nullopt,
     0,
     0u,
     true,
     3,
     0,
     0},
    {"only bits above 3: no level for the answer",
     {10, 0xF0, 0, 0},
     true,
     10,
     std::nullopt,
     0,
     0u,
     true,
     3,
     0,
     0},
    {"a padded answer", padded({0x64, 0x04, 0x03, 0x01}), true, 100, 2u, 3, 1u, true, 2, 3, 1},
    {"oversized", Bytes(80, 0xFF), true, 255, 0u, 255, 255u, true, 0, 7, 7},
    {"three bytes: no power status, and too short for the event",
     {10, 0x02, 0x01},
     true,
     10,
     1u,
     1,
     std::nullopt,
     false,
     0,
     0,
     0},
    {"two bytes", {10, 0x02}, false, 0, std::nullopt, 0, std::nullopt, false, 0, 0, 0},
    {"empty", {}, false, 0, std::nullopt, 0, std::nullopt, false, 0, 0, 0},
};

TEST(UnifiedBatteryCodec, StatusAnswerAndEvent) {
    for (const auto& row : k_status_rows) {
        SCOPED_TRACE(row.what);
        auto answer = ub::decodeStatus(row.payload);
        // Three bytes are enough for the answer but not for the event, so each reading has its own
        // flag to check against.
        ASSERT_EQ(answer.has_value(), row.answerDecodes);
        if (answer) {
            EXPECT_EQ(answer->stateOfCharge, row.soc);
            EXPECT_EQ(answer->level, row.answerLevel);
            EXPECT_EQ(answer->chargingStatus, row.answerCharging);
            EXPECT_EQ(answer->externalPowerStatus, row.answerPower);
        }
        // The right event number is passed here, so a refusal can only come from the length of the
        // payload.
        auto event = ub::decodeStatusEvent(ub::eventBatteryStatus, row.payload);
        ASSERT_EQ(event.has_value(), row.eventDecodes);
        if (event) {
            EXPECT_EQ(event->stateOfCharge, row.soc);
            EXPECT_EQ(event->level, row.eventLevel);
            EXPECT_EQ(event->chargingStatus, row.eventCharging);
            EXPECT_EQ(event->externalPowerStatus, row.eventPower);
        }
    }
}

TEST(UnifiedBatteryCodec, OnlyEventZeroIsAStatus) {
    // A payload that event 0 accepts, so the refusals below are due to the number alone.
    const Bytes payload = padded({0x50, 0x08, 0x01, 0x00});
    // A negative number is refused like the others.
    for (int event : {1, 2, 15, -1}) {
        SCOPED_TRACE(event);
        EXPECT_FALSE(ub::decodeStatusEvent(event, payload).has_value());
    }
}

} // namespace
