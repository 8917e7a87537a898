// The two battery features on a scripted device: what each operation asks, how its answer is
// read into the outputs, and the events their notifications raise.
#include <cstdint>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "devio/event/producer.h"
#include "devio/features/feature_1000_battery_level_status.h"
#include "devio/features/feature_1004_unified_battery.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "support/byte_parts.h"
#include "support/feature_test_device.h"

namespace {

using devio::Byte;
using devio::Cached;
using devio::ErrorCode;
using devio::Feature1000BatteryUnifiedLeveStatus;
using devio::Feature1004UnifiedBattery;
using devio::IIFeature1000BatteryUnifiedLevelStatus;
using devio::IIFeature1004UnifiedBattery;
using devio::testing::feature_test_device;
using devio::testing::padded;
using Bytes = std::vector<Byte>;

// A whole answer of `length` bytes to a request, whatever the request.
feature_test_device::responder short_answer(std::size_t length) {
    // The length is captured by copy because the responder runs after this function has returned.
    // It counts the whole report, so 7 means four head bytes and a three-byte payload.
    return [length](const Bytes& request) {
        Bytes r(length, 0);
        // The head is echoed from the request so that the answer matches it, and the payload stays
        // zero. With a length under 4 the head itself is cut off.
        for (std::size_t i = 0; i < 4 && i < length; ++i)
            r[i] = request[i];
        return r;
    };
}

// Both features share the device at indexes 5 and 6, which show up as the third byte of their
// requests.
class BatteryFeatureTest : public ::testing::Test {
protected:
    std::shared_ptr<feature_test_device> device = std::make_shared<feature_test_device>();
    std::shared_ptr<Feature1000BatteryUnifiedLeveStatus> levels =
        std::make_shared<Feature1000BatteryUnifiedLeveStatus>(0x1000, 5, device,
                                                              devio::ProtocolVexil20);
    std::shared_ptr<Feature1004UnifiedBattery> unified =
        std::make_shared<Feature1004UnifiedBattery>(0x1004, 6, device, devio::ProtocolVexil20);

    // Gives the whole record of the latest request, its bytes and its cached flag. At least one
    // request must have been sent.
    feature_test_device::sent last() const { return device->sent_reports().back(); }
};

TEST_F(BatteryFeatureTest, LevelStatusIsNeverCachedAndReadsUnsignedBytes) {
    // This value lands in the low nibble of the fourth request byte: function 0 with 0x0C gives
    // 0x0C. Where a test does not set it, that nibble is 0x0A.
    device->swid_value = 0x0C;
    device->answer_with_payload(padded({50, 30, 0xFF}));
    // None of the expected results is -1, so an output that was not written would be noticed.
    std::int16_t level = -1, next = -1, status = -1;
    ASSERT_TRUE(levels->GetBatteryLevelStatus(&level, &next, &status));
    EXPECT_EQ(last().data, (Bytes{0x10, 0xFF, 5, 0x0C}));
    EXPECT_EQ(last().cached, Cached::No);
    // The outputs are signed but 16 bits wide, so the byte 0xFF arrives as 255.
    EXPECT_EQ(std::make_tuple(level, next, status), std::make_tuple(50, 30, 255));
    // Every output may be null; the request is still made.
    const std::size_t before = device->sent_reports().size();
    EXPECT_TRUE(levels->GetBatteryLevelStatus(nullptr, nullptr, nullptr));
    EXPECT_EQ(device->sent_reports().size(), before + 1);
}

TEST_F(BatteryFeatureTest, CapabilityMayComeFromTheCache) {
    // Bytes 2 and 3 are one big-endian number, 0x01 * 256 + 0x2C = 300. It can reach 65535, too
    // much for an int16_t, so that output is 32 bits wide.
    device->answer_with_payload(padded({4, 0x05, 0x01, 0x2C, 5}));
    std::int16_t number = 0, flags = 0;
    std::int32_t life = 0, critical = 0;
    ASSERT_TRUE(levels->GetBatteryCapability(&number, &flags, &life, &critical));
    EXPECT_EQ(last().data, (Bytes{0x10, 0xFF, 5, 0x1A}));
    // Unlike the level status, this request is marked as one that a cached answer may satisfy.
    EXPECT_EQ(last().cached, Cached::Yes);
    EXPECT_EQ(std::make_tuple(number, flags, life, critical), std::make_tuple(4, 5, 300, 5));
}

TEST_F(BatteryFeatureTest, AnswersTooShortForTheirLayoutAreRefused) {
    // A short report carries a 3-byte payload: enough for the level status and both unified
    // answers, too little for the 0x1000 capability answer.
    const struct {
        const char* what;
        // The length of the whole report with its four-byte head. The capability layout needs five
        // payload bytes, so 8 is refused and 9 is the first length that passes.
        std::size_t answerLength;
        std::function<bool()> call;
        bool ok;
    } rows[] = {
        {"level status from a short report", 7,
         [&] { return levels->GetBatteryLevelStatus(nullptr, nullptr, nullptr); }, true},
        {"capability from a short report", 7,
         [&] { return levels->GetBatteryCapability(nullptr, nullptr, nullptr, nullptr); }, false},
        {"capability from 8 bytes", 8,
         [&] { return levels->GetBatteryCapability(nullptr, nullptr, nullptr, nullptr); }, false},
        {"capability from 9 bytes", 9,
         [&] { return levels->GetBatteryCapability(nullptr, nullptr, nullptr, nullptr); }, true},
        {"unified capabilities from a short report", 7,
         [&] { return unified->GetCapabilities(nullptr, nullptr); }, true},
        {"unified status from a short report", 7,
         [&] { return unified->GetStatus(nullptr, nullptr, nullptr, nullptr); }, true},
        {"a report without its head", 3,
         [&] { return levels->GetBatteryLevelStatus(nullptr, nullptr, nullptr); }, false},
    };
    // Outputs are null throughout, so a refusal here comes from the length check and not from
    // writing results.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        device->answer_with(short_answer(row.answerLength));
        // Several refused rows expect the same error code, so a value left by an earlier row would
        // hide a refusal that set no error.
        devio::set_last_error(ErrorCode::Success);
        EXPECT_EQ(row.call(), row.ok);
        if (!row.ok) {
            // The report cut inside its head ends with the same code as one whose payload is too
            // short.
            EXPECT_EQ(devio::get_last_error().code(), ErrorCode::CommandResponseTooShort);
        }
    }
}

TEST_F(BatteryFeatureTest, UnifiedStatus) {
    using Level = IIFeature1004UnifiedBattery::BatteryLevel;
    using Charging = IIFeature1004UnifiedBattery::ChargingStatus;
    using Power = IIFeature1004UnifiedBattery::ExternalPowerStatus;
    // The level is the index of the lowest set bit among bits 0 to 3 of byte 1: 0x08 gives 3, and
    // 0x06, with bits 1 and 2 set, gives 1.
    const struct {
        const char* what;
        Bytes payload;
        std::uint32_t soc, level, charging, power;
    } rows[] = {
        {"80 percent, level 3, charging", {0x50, 0x08, 0x01, 0x00}, 80, 3, 1, 0},
        {"bit 1 wins over bit 2", {10, 0x06, 0, 0}, 10, 1, 0, 0},
        {"charging and power bytes pass whole", {10, 0x01, 0x0B, 0x0D}, 10, 0, 11, 13},
        // No level bit: the output keeps what the caller put there.
        {"no level bit", {10, 0x00, 0, 0}, 10, 77, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        device->answer_with_payload(padded(row.payload));
        std::uint32_t soc = 0;
        // 77 lies outside the levels 0 to 3 that a payload can give, so finding it afterwards
        // proves that the output was left alone.
        Level level = static_cast<Level>(77);
        Charging charging{};
        Power power{};
        // The call succeeds even when no level bit is set; the other three outputs are still
        // written.
        ASSERT_TRUE(unified->GetStatus(&soc, &level, &charging, &power));
        EXPECT_EQ(last().data, (Bytes{0x10, 0xFF, 6, 0x1A}));
        // The state of charge changes over time, so the request must not be answered from the
        // cache.
        EXPECT_EQ(last().cached, Cached::No);
        EXPECT_EQ(soc, row.soc);
        EXPECT_EQ(static_cast<std::uint32_t>(level), row.level);
        EXPECT_EQ(static_cast<std::uint32_t>(charging), row.charging);
        EXPECT_EQ(static_cast<std::uint32_t>(power), row.power);
    }
}

TEST_F(BatteryFeatureTest, UnifiedCapabilitiesAndShowStatus) {
    device->answer_with_payload(padded({0x0F, 0x03}));
    std::uint8_t b0 = 0, b1 = 0;
    ASSERT_TRUE(unified->GetCapabilities(&b0, &b1));
    EXPECT_EQ(last().data, (Bytes{0x10, 0xFF, 6, 0x0A}));
    EXPECT_EQ(b0, 0x0F);
    EXPECT_EQ(b1, 0x03);

    // The command has no result to decode, so these arbitrary bytes are accepted like any others.
    device->answer_with_payload(padded({0xDE, 0xAD}));
    EXPECT_TRUE(unified->ShowBatteryStatus());
    EXPECT_EQ(last().data, (Bytes{0x10, 0xFF, 6, 0x2A}));

    // The return type is spelled out because a body that only throws would otherwise be deduced as
    // void. The exception does not reach the caller: the operation returns false and leaves
    // NoResponse as the last error.
    device->answer_with([](const Bytes&) -> Bytes { throw devio::DevioExceptionNoResponse(); });
    EXPECT_FALSE(unified->ShowBatteryStatus());
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::NoResponse);
}

class level_listener : public devio::Subscriber<IIFeature1000BatteryUnifiedLevelStatus::Report> {
public:
    void onBatteryLevelStatus(std::int16_t level, std::int16_t next, std::int16_t status) override {
        // Stored as int, so the expected tuples can be written with plain literals.
        seen.emplace_back(level, next, status);
    }
    std::vector<std::tuple<int, int, int>> seen;
};

class status_listener : public devio::Subscriber<IIFeature1004UnifiedBattery::BatteryStatus> {
public:
    void onBatteryStatus(std::uint32_t soc, IIFeature1004UnifiedBattery::BatteryLevel level,
                         IIFeature1004UnifiedBattery::ChargingStatus charging,
                         IIFeature1004UnifiedBattery::ExternalPowerStatus power) override {
        // The enum values convert to std::uint32_t on their way into the tuple, so unnamed values
        // such as 7 can be compared too.
        seen.emplace_back(soc, level, charging, power);
    }
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>> seen;
};

TEST_F(BatteryFeatureTest, LevelEventsOfEveryNumberAlike) {
    level_listener listener;
    // The immediate executor runs the callback inside processFeatureReport, so the list can be
    // checked straight after the loop.
    listener.subscribe(levels, devio::immediate_executor());
    // The event number is not looked at, so four different numbers give four equal entries.
    for (int event : {0, 1, 7, 15})
        levels->processFeatureReport(event, padded({20, 10, 0xFF}));
    EXPECT_EQ(listener.seen, (std::vector<std::tuple<int, int, int>>(4, {20, 10, 255})));

    devio::set_last_error(ErrorCode::Success);
    // One byte short of the level layout: no event is raised, the count stays at 4 and the refusal
    // shows in the last error.
    levels->processFeatureReport(0, {20, 10});
    EXPECT_EQ(listener.seen.size(), 4u);
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::CommandResponseTooShort);
}

TEST_F(BatteryFeatureTest, UnifiedEventsReadTheLowBits) {
    // It hears both accepted reports and both dropped ones in turn, so one comparison at the end
    // covers them all.
    status_listener listener;
    listener.subscribe(unified, devio::immediate_executor());
    unified->processFeatureReport(0, padded({0x50, 0x08, 0x01, 0x00}));
    unified->processFeatureReport(0, padded({10, 0x00, 0x0B, 0x0F}));
    // Only event 0 is a status.
    unified->processFeatureReport(1, padded({0x50, 0x08, 0x01, 0x00}));
    // Too short to hold a status: dropped rather than read past its end.
    unified->processFeatureReport(0, {0x50, 0x08, 0x01});
    using row = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>;
    // In the second entry the event keeps three bits of each status byte: 0x0B gives 3 and 0x0F
    // gives 7, where GetStatus would pass 11 and 15. With no level bit set the event says 3, while
    // GetStatus leaves the caller's level alone. The last two reports add no entry.
    EXPECT_EQ(listener.seen, (std::vector<row>{row{80, 3, 1, 0}, row{10, 3, 3, 7}}));
}

} // namespace
