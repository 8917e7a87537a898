// The LED control, manufacturing mode and configurable properties classes where a caller's
// argument does not fit its byte, and where a request nobody waits for fails: what each sends,
// refuses and logs.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/features/feature_1300_led_control.h"
#include "devio/features/feature_1801_manufacturing_mode.h"
#include "devio/features/feature_1806_configurable_device_properties.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/last_error.h"
#include "support/byte_parts.h"
#include "support/feature_test_device.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::Byte;
using devio::ErrorCode;
using devio::testing::feature_test_device;
using Bytes = std::vector<Byte>;

// The three classes share this index. Each test drives just one of them, so their requests do not
// mix in `sent_data`.
constexpr Byte k_info_mends_index = 7;

// `device` has to stay the first member: the three features are built from it in declaration
// order. GoogleTest makes a new fixture for each test, so recorded requests do not carry over
// between tests.
struct InfoMendsTest : ::testing::Test {
    std::shared_ptr<feature_test_device> device = std::make_shared<feature_test_device>();
    std::shared_ptr<devio::Feature1300LEDControl> led =
        std::make_shared<devio::Feature1300LEDControl>(0x1300, k_info_mends_index, device,
                                                       devio::ProtocolVexil20);
    std::shared_ptr<devio::Feature1801ManufacturingMode> manufacturing =
        std::make_shared<devio::Feature1801ManufacturingMode>(0x1801, k_info_mends_index, device,
                                                              devio::ProtocolVexil20);
    std::shared_ptr<devio::Feature1806ConfigurableDeviceProperties> properties =
        std::make_shared<devio::Feature1806ConfigurableDeviceProperties>(
            0x1806, k_info_mends_index, device, devio::ProtocolVexil20);

    // The default answer is sixteen zero bytes; a test that needs another one sets it before its
    // call.
    InfoMendsTest() { device->answer_with_payload(Bytes(16, 0)); }

    // The parameters of each request sent, after its four header bytes.
    std::vector<Bytes> sent_params() const {
        std::vector<Bytes> out;
        // The range is not checked, so it relies on every recorded request holding at least its
        // four header bytes.
        for (const Bytes& r : device->sent_data())
            out.emplace_back(r.begin() + 4, r.end());
        return out;
    }
};

TEST_F(InfoMendsTest, AnLedIndexOutsideOneByteIsRefusedAndNothingIsSent) {
    std::int32_t out32 = 0;
    std::uint8_t out8 = 0;
    devio::IFeature1300LEDControl::LEDInfo info;
    // The lambdas reach `led` through the fixture's `this`, so after the loop below replaces
    // `led`, the remaining rows call the new object without being rebuilt.
    const struct {
        const char* operation;
        std::function<bool(std::int32_t)> call;
    } rows[] = {
        {"GetLEDInfo", [&](std::int32_t i) { return led->GetLEDInfo(i, &info); }},
        {"GetLEDState", [&](std::int32_t i) { return led->GetLEDState(i, &out32); }},
        {"GetLEDStateAdditionalInfo",
         [&](std::int32_t i) {
             return led->GetLEDStateAdditionalInfo(i, &out32, &out32, &out8, &out32);
         }},
        {"SetLEDState", [&](std::int32_t i) { return led->SetLEDState(i, 1, 2, 3, 4, false); }},
        {"SetLEDState without wait",
         [&](std::int32_t i) { return led->SetLEDState(i, 1, 2, 3, 4, true); }},
        {"GetNvConfig", [&](std::int32_t i) { return led->GetNvConfig(i, &out32); }},
        {"SetNvConfig", [&](std::int32_t i) { return led->SetNvConfig(i, 1); }},
        {"SetLEDState_Async",
         [&](std::int32_t i) {
             // The asynchronous form reports a refusal by exception. Storing it as the last error
             // and returning false gives this row the same outcome as the synchronous ones,
             // whether the call itself or `get` throws.
             try {
                 led->SetLEDState_Async(i, 1, 2, 3, 4).get();
                 return true;
             } catch (const devio::DevioException& e) {
                 e.set_last_error();
                 return false;
             }
         }},
    };
    for (const auto& row : rows) {
        // Cut to one byte these would be 0, 44 and 255, each the index of some other LED, so
        // refusal has to come before the cast.
        for (std::int32_t index : {256, 300, -1}) {
            SCOPED_TRACE(std::string(row.operation) + " " + std::to_string(index));
            // Cleared before each call, so the code read afterwards cannot be left over from the
            // previous one.
            devio::set_last_error(ErrorCode::Success);
            EXPECT_FALSE(row.call(index));
            EXPECT_EQ(devio::get_last_error().code(), ErrorCode::Vxl20InvalidArgument);
            EXPECT_TRUE(device->sent_data().empty());
        }
        SCOPED_TRACE(row.operation);
        // A device created at the end of the previous row lacks the answer set in the fixture's
        // constructor, so it is set again here.
        device->answer_with_payload(Bytes(16, 0));
        // 255 is the largest index that fits and must get through as FF in exactly one request.
        // This also shows that the refusals above come from the index and not from the other
        // arguments.
        EXPECT_TRUE(row.call(255));
        ASSERT_EQ(device->sent_data().size(), 1u);
        EXPECT_EQ(sent_params().front().at(0), 0xFF);
        // Requests add up on a device, and the next row expects none. The feature holds the device
        // it was built with, so both are replaced together.
        device = std::make_shared<feature_test_device>();
        led = std::make_shared<devio::Feature1300LEDControl>(0x1300, k_info_mends_index, device,
                                                             devio::ProtocolVexil20);
    }
}

TEST_F(InfoMendsTest, SetLedStateWithoutWaitLogsAFailureWithItsLed) {
    devio::testing::xlog_line_capture log;
    // The answer handler throws Busy, yet the call below still returns true: without waiting, the
    // result only says that the request was handed over. The log line is where the failure shows.
    device->answer_with([](const Bytes&) -> Bytes { throw devio::DevioExceptionVxl20Busy(); });
    EXPECT_TRUE(led->SetLEDState(3, 0x0102, 0, 0, 0, true));

    ASSERT_EQ(device->sent_reports().size(), 1u);
    const feature_test_device::sent s = device->sent_reports().front();
    EXPECT_EQ(s.how, feature_test_device::sent::queued);
    EXPECT_EQ(s.cached, devio::Cached::No);
    // The newest state of an LED replaces one the device was not sent yet.
    ASSERT_TRUE(s.predicate);
    // The predicate matches on the LED index in the first byte: two states for LED 3 match, one
    // for LED 3 and one for LED 4 do not, so an update for one LED cannot push out another's.
    EXPECT_TRUE(s.predicate({3, 1}, {3, 2}));
    EXPECT_FALSE(s.predicate({3, 1}, {4, 1}));
    EXPECT_EQ(sent_params().front(), (Bytes{3, 0x01, 0x02, 0, 0, 0, 0, 0, 0}));

    const auto failed = log.lines_containing("SetLEDState for LED 3 failed");
    ASSERT_EQ(failed.size(), 1u);
    // `rfind` with position 0 can match only at the very start, so this checks that the line
    // begins with WARNING.
    EXPECT_EQ(failed.front().rfind("WARNING", 0), 0u) << failed.front();
    // The failure must be reported once, by the line above, and not a second time as an error
    // nobody looked at.
    EXPECT_TRUE(log.lines_containing("unobserved").empty());
}

TEST_F(InfoMendsTest, SetLedStateWithoutWaitIsQuietWhenTheDeviceAnswers) {
    devio::testing::xlog_line_capture log;
    // Holding the answer proves that the call returns before the device replies. The log is read
    // only after the release, when the completion has had its chance to write.
    device->hold_answers(true);
    EXPECT_TRUE(led->SetLEDState(1, 0, 0, 0, 0, true));
    EXPECT_EQ(device->held_answers(), 1u);
    device->release_answers();
    EXPECT_TRUE(log.lines_containing("failed").empty());
    EXPECT_TRUE(log.lines_containing("unobserved").empty());
}

TEST_F(InfoMendsTest, AManufacturingFunctionAbove15IsRefused) {
    // In four bits, 16 would wrap to function 0, and 0x1F and 255 to function 15, so each of them
    // would run a different command.
    for (unsigned function : {16u, 0x1Fu, 255u}) {
        SCOPED_TRACE(function);
        // The marker byte shows that a refused call leaves the caller's buffer untouched.
        Bytes response{0xEE};
        devio::set_last_error(ErrorCode::Success);
        EXPECT_FALSE(manufacturing->SendManufacturingCommand(static_cast<std::uint8_t>(function),
                                                             {0x0A}, &response));
        EXPECT_EQ(devio::get_last_error().code(), ErrorCode::Vxl20InvalidArgument);
        EXPECT_EQ(response, Bytes{0xEE});
        EXPECT_TRUE(device->sent_data().empty());
    }
    device->answer_with_payload(devio::testing::padded({0x01, 0x02}));
    Bytes response;
    EXPECT_TRUE(manufacturing->SendManufacturingCommand(15, {0x0A, 0x0B}, &response));
    ASSERT_EQ(device->sent_data().size(), 1u);
    // Header byte 3 carries the function in its high four bits and the software id in its low
    // four, so function 15 gives 0xF0 combined with the id.
    EXPECT_EQ(device->sent_data().front().at(3), 0xF0 | device->swid_value);
    EXPECT_EQ(sent_params().front(), (Bytes{0x0A, 0x0B}));
    // The answer is handed over whole, padding included.
    EXPECT_EQ(response, devio::testing::padded({0x01, 0x02}));
}

TEST_F(InfoMendsTest, WriteDataChunksFollowTheFirstOffsetAndStayInsideTheByte) {
    Bytes forty(40);
    for (std::size_t i = 0; i < forty.size(); ++i)
        forty[i] = static_cast<Byte>(i);
    // Started at 10 with a chunk index of 0: chunk k lands at 10 + 15k.
    EXPECT_TRUE(properties->WriteData(10, forty, 0));
    // Offsets 10, 25 and 40 are 0x0A, 0x19 and 0x28. The data equals its own position, so chunk 1
    // must start with 15, and the last chunk is the offset plus the remaining 10 bytes.
    const auto params = sent_params();
    ASSERT_EQ(params.size(), 3u);
    EXPECT_EQ(params[0].at(0), 0x0A);
    EXPECT_EQ(params[1].at(0), 0x19);
    EXPECT_EQ(params[2].at(0), 0x28);
    EXPECT_EQ(params[1].at(1), 15);
    EXPECT_EQ(params[2].size(), 11u);

    // The range is checked for the whole write before the first chunk: 0xF0 with 17 bytes could
    // send one good chunk, yet nothing may go out.
    for (auto [offset, size] : {std::pair<int, int>{0xF0, 17}, {0, 257}, {-1, 1}, {256, 0}}) {
        SCOPED_TRACE(std::to_string(offset) + "+" + std::to_string(size));
        // The successful write above left three requests on the old device, so each case starts
        // with an empty one.
        device = std::make_shared<feature_test_device>();
        device->answer_with_payload(Bytes(16, 0));
        properties = std::make_shared<devio::Feature1806ConfigurableDeviceProperties>(
            0x1806, k_info_mends_index, device, devio::ProtocolVexil20);
        devio::set_last_error(ErrorCode::Success);
        EXPECT_FALSE(properties->WriteData(offset, Bytes(static_cast<std::size_t>(size), 1), 0));
        EXPECT_EQ(devio::get_last_error().code(), ErrorCode::Vxl20InvalidArgument);
        EXPECT_TRUE(device->sent_data().empty());
    }
}

TEST_F(InfoMendsTest, PropertyDataOfFewerThan14Bytes) {
    devio::set_last_error(ErrorCode::Success);
    // Short data has its own error, WrongSize, unlike the invalid argument that the index and
    // offset checks report.
    EXPECT_FALSE(properties->SetProperty(5, true, 1, Bytes(13, 0xAA)));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::WrongSize);
    EXPECT_TRUE(device->sent_data().empty());

    // A short output vector grows to hold the 14 data bytes of the answer.
    Bytes answer{0x07, 0x81};
    // Two head bytes and these fourteen make up a full sixteen-byte answer.
    for (Byte b = 0; b < 14; ++b)
        answer.push_back(static_cast<Byte>(0xB0 + b));
    device->answer_with_payload(answer);
    // The three variables go in and come out: id 7 with flag off and value 0 is sent as 07 00,
    // then the 81 in the answer sets the flag and value 1.
    std::int32_t id = 7, value = 0;
    bool flag = false;
    // Three marker bytes instead of an empty vector, so old content left in place would show in
    // the final comparison.
    Bytes data(3, 0xEE);
    EXPECT_TRUE(properties->GetProperty(id, flag, value, data));
    EXPECT_EQ(sent_params().front(), (Bytes{0x07, 0x00}));
    EXPECT_EQ(id, 7);
    EXPECT_TRUE(flag);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(data, Bytes(answer.begin() + 2, answer.end()));
}

} // namespace
