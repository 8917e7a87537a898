// Hidden features (0x1E00) and ADC measurement (0x1F20) on a scripted device, with the ADC
// feature's version gate on functions 3 and 4.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devio/event/producer.h"
#include "devio/features/feature_0000_root.h"
#include "devio/features/feature_1e00_enable_hidden_features.h"
#include "devio/features/feature_1f20_adc_measurement.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "support/byte_parts.h"
#include "support/feature_test_device.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::Byte;
using devio::ErrorCode;
using devio::IIFeature1F20ADCMeasurement;
using devio::testing::feature_test_device;
using devio::testing::padded;
using Bytes = std::vector<Byte>;

// This index is the third byte of a request to the ADC feature and the first byte of the root's
// answer. It must not be 0, because the fixture tells root requests apart by a zero in that place.
constexpr Byte k_adc_index = 6;

class AdcHiddenFeatureTest : public ::testing::Test {
protected:
    // Declared before the two features, since their initialisers take it and members are built in
    // declaration order.
    std::shared_ptr<feature_test_device> device = std::make_shared<feature_test_device>();
    std::shared_ptr<devio::Feature1E00EnableHiddenFeatures> hidden =
        std::make_shared<devio::Feature1E00EnableHiddenFeatures>(0x1E00, 9, device,
                                                                 devio::ProtocolVexil20);
    std::shared_ptr<devio::Feature1F20ADCMeasurement> adc =
        std::make_shared<devio::Feature1F20ADCMeasurement>(0x1F20, k_adc_index, device,
                                                           devio::ProtocolVexil20);

    // Needs at least one request sent before it, since back() on an empty list is undefined. In
    // the fourth byte of a request the high half is the function number, so 0x3A is function 3.
    Bytes last_sent() const { return device->sent_data().back(); }

    // The root answers its GetFeature with `version` (or fails when negative); the ADC
    // feature's own requests get `payload`.
    void answer(int rootVersion, Bytes payload) {
        // The root sits at index 0, so its requests carry 0 in their third byte, and the handler
        // below can serve both features.
        device->typed_feature =
            std::make_shared<devio::Feature0000Root>(0, 0, device, devio::ProtocolVexil20);
        // Both values are captured by copy because the handler runs on later requests, after this
        // call has returned.
        device->answer_with([rootVersion, payload](const Bytes& request) {
            if (request.at(2) != 0)
                return feature_test_device::answer_to(request, payload);
            // Tested before the cast below, which would otherwise turn -1 into version 255 and
            // give a valid answer in place of a failure.
            if (rootVersion < 0)
                throw devio::DevioExceptionNoResponse();
            // The version is the third byte of the payload, after the feature's index: a
            // rootVersion of 5 answers 6, 0, 5.
            return feature_test_device::answer_to(
                request, padded({k_adc_index, 0, static_cast<Byte>(rootVersion)}));
        });
    }
    // Counts the requests whose feature index is 0; the comparison adds 1 or 0.
    std::size_t root_questions() const {
        std::size_t n = 0;
        for (const Bytes& b : device->sent_data())
            n += b.at(2) == 0;
        return n;
    }
    // Whatever did not go to the root counts as the ADC feature's, which holds as long as a test
    // sends through no other feature on the same device.
    std::size_t adc_requests() const { return device->sent_data().size() - root_questions(); }
};

TEST_F(AdcHiddenFeatureTest, HiddenFeaturesStateAndLines) {
    devio::testing::xlog_line_capture log;
    // Starts as true so that the first read, which must give false, proves the output was written.
    bool enabled = true;
    // The state is not a plain test for nonzero: 2 reads as disabled and 1 as enabled.
    device->answer_with_payload(padded({0x02}));
    ASSERT_TRUE(hidden->GetEnableHiddenFeatures(&enabled));
    EXPECT_FALSE(enabled);
    EXPECT_EQ(last_sent(), (Bytes{0x10, 0xFF, 9, 0x0A}));
    device->answer_with_payload(padded({0x01}));
    ASSERT_TRUE(hidden->GetEnableHiddenFeatures(&enabled));
    EXPECT_TRUE(enabled);

    // Any answer that is not empty is success, whatever its state byte.
    device->answer_with_payload(padded({0x00}));
    ASSERT_TRUE(hidden->SetEnableHiddenFeatures(true));
    EXPECT_EQ(last_sent(), (Bytes{0x10, 0xFF, 9, 0x1A, 0x01}));
    ASSERT_TRUE(hidden->SetEnableHiddenFeatures(false));
    EXPECT_EQ(last_sent(), (Bytes{0x10, 0xFF, 9, 0x1A, 0x00}));
    // One line for each direction, so the text follows the requested state and not the state byte
    // of the answer, which is 0 in both calls.
    EXPECT_EQ(log.lines_containing("Hidden Features have been enabled").size(), 1u);
    EXPECT_EQ(log.lines_containing("Hidden Features have been disabled").size(), 1u);

    // A report too short to hold a payload fails in the frame, before the feature reads it.
    device->answer_with_payload({});
    EXPECT_FALSE(hidden->GetEnableHiddenFeatures(&enabled));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::CommandResponseTooShort);
    // The failed read leaves the caller's value as the last good read set it.
    EXPECT_TRUE(enabled);
    // The exception from the transport must not leave the method: it becomes a false result and a
    // code in the last error.
    device->answer_with([](const Bytes&) -> Bytes { throw devio::DevioExceptionNoResponse(); });
    EXPECT_FALSE(hidden->SetEnableHiddenFeatures(true));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::NoResponse);
    EXPECT_EQ(log.lines_containing("GetEnableHiddenFeatures failed").size(), 1u);
    EXPECT_EQ(log.lines_containing("SetEnableHiddenFeatures failed").size(), 1u);
    // rfind with position 0 matches only at the start of the line, so this asks that the lines
    // naming the class begin with DEBUG, those of the failed calls included.
    for (const std::string& line : log.lines_containing("Feature1E00EnableHiddenFeatures::"))
        EXPECT_EQ(line.rfind("DEBUG", 0), 0u) << line;
}

TEST_F(AdcHiddenFeatureTest, AdcStateIndexAndShortAnswers) {
    adc->set_type_flags(false, false, false, 4);
    IIFeature1F20ADCMeasurement::DeviceState state;
    // The value is big-endian, 0x12 then 0x34 giving 0x1234. The third byte holds the flags: 0x05
    // is binary 0101, so bits 0 and 2 are set and bits 1 and 3 are clear.
    device->answer_with_payload(padded({0x12, 0x34, 0x05}));
    ASSERT_TRUE(adc->GetDeviceState(state, 15));
    EXPECT_EQ(last_sent(), (Bytes{0x10, 0xFF, k_adc_index, 0x0A, 0x0F}));
    EXPECT_EQ(state.measurementValue, 0x1234);
    EXPECT_FALSE(state.flagBit1);
    EXPECT_TRUE(state.flagBit0);
    EXPECT_TRUE(state.flagBit2);
    EXPECT_FALSE(state.flagBit3);

    // Index 15 was the last one accepted. 16 is refused before a request is built, which the
    // unchanged count of reports shows.
    const std::size_t sent = device->sent_reports().size();
    devio::set_last_error(ErrorCode::Success);
    EXPECT_FALSE(adc->GetDeviceState(state, 16));
    EXPECT_EQ(device->sent_reports().size(), sent);

    std::uint8_t value = 0;
    device->answer_with_payload(padded({0x42}));
    ASSERT_TRUE(adc->GetFunction1Value(value));
    EXPECT_EQ(value, 0x42);

    // An argument wider than a byte is cut and not refused: 0x1FF goes out as 0xFF.
    ASSERT_TRUE(adc->SetFunction2Value(0x1FF));
    EXPECT_EQ(last_sent(), (Bytes{0x10, 0xFF, k_adc_index, 0x2A, 0xFF}));
}

TEST_F(AdcHiddenFeatureTest, AdcFunction3And4) {
    // Version 4 is the lowest that opens functions 3 and 4, and setting it here spares the
    // question to the root.
    adc->set_type_flags(false, false, false, 4);
    std::int32_t number = 0;
    bool flag = false;
    // The two answers differ only in their first byte, so both outputs come from it: 6 gives a
    // clear flag and 7 a set one, while the number keeps the whole byte. The second byte, 1 in
    // both, does not set the flag.
    device->answer_with_payload(padded({0x06, 0x01}));
    ASSERT_TRUE(adc->GetFunction3Value(number, flag));
    EXPECT_EQ(number, 6);
    EXPECT_FALSE(flag);
    device->answer_with_payload(padded({0x07, 0x01}));
    ASSERT_TRUE(adc->GetFunction3Value(number, flag));
    EXPECT_EQ(number, 7);
    EXPECT_TRUE(flag);
    EXPECT_EQ(last_sent(), (Bytes{0x10, 0xFF, k_adc_index, 0x3A}));

    ASSERT_TRUE(adc->SetFunction4Value(1, 0x33));
    EXPECT_EQ(last_sent(), (Bytes{0x10, 0xFF, k_adc_index, 0x4A, 0x01, 0x33}));
    const std::size_t sent = device->sent_reports().size();
    // A first argument of 2 is refused locally, with nothing sent.
    EXPECT_FALSE(adc->SetFunction4Value(2, 0x33));
    EXPECT_EQ(device->sent_reports().size(), sent);
}

struct adc_gate_row {
    const char* what;
    int discovered;  // the version discovery gave, or -1 for a feature made without it
    int rootVersion; // the root's answer, or -1 when it fails
    bool sends;
    // Counted over both gated calls of a row, so 1 means the second call used what the first had
    // learnt.
    std::size_t rootQuestions;
    int version; // what version() reports
};

TEST_F(AdcHiddenFeatureTest, AdcGateLearnsItsVersionOnce) {
    // Where discovery gave a version, the root would answer one that leads to the opposite result:
    // with 3 discovered and 9 at the root, a send would betray that the root was believed.
    const adc_gate_row rows[] = {
        // Discovery's version decides; the root is not asked.
        {"discovered 3", 3, 9, false, 0, 3},
        {"discovered 4", 4, 0, true, 0, 4},
        {"discovered 0", 0, 9, false, 0, 0},
        // Without one the root is asked, once.
        {"root says 5", -1, 5, true, 1, 5},
        {"root says 2", -1, 2, false, 1, 2},
        // While the version cannot be learnt nothing gated is sent, and the root is asked
        // again next time.
        {"root fails", -1, -1, false, 2, 255},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A new device and a new feature for each row, since the learnt version and the recorded
        // requests would otherwise carry over.
        device = std::make_shared<feature_test_device>();
        adc = std::make_shared<devio::Feature1F20ADCMeasurement>(0x1F20, k_adc_index, device,
                                                                 devio::ProtocolVexil20);
        // A negative value leaves the version unset, which is the state that makes the gate ask
        // the root.
        if (row.discovered >= 0)
            adc->set_type_flags(false, false, false, row.discovered);
        // Must follow the replacement of the device, because it installs the root and the handler
        // on the current one.
        answer(row.rootVersion, padded({0x07, 0x01}));
        std::int32_t number = 0;
        bool flag = false;
        EXPECT_EQ(adc->GetFunction3Value(number, flag), row.sends);
        EXPECT_EQ(adc->SetFunction4Value(1, 2), row.sends);
        EXPECT_EQ(adc_requests(), row.sends ? 2u : 0u);
        EXPECT_EQ(root_questions(), row.rootQuestions);
        EXPECT_EQ(adc->version(), row.version);
    }
}

// Writes a report as its value and then the flags in the order bit 1, bit 0, bit 2, bit 3, so "16
// 1000" is the value 16 with only bit 1 set.
struct adc_listener : devio::Subscriber<IIFeature1F20ADCMeasurement::Report> {
    std::vector<std::string> heard;
    void onStatusChange(const IIFeature1F20ADCMeasurement::DeviceState& s) override {
        heard.push_back(std::to_string(s.measurementValue) + " " + std::to_string(s.flagBit1) +
                        std::to_string(s.flagBit0) + std::to_string(s.flagBit2) +
                        std::to_string(s.flagBit3));
    }
};

TEST_F(AdcHiddenFeatureTest, AdcEvents) {
    adc_listener listener;
    listener.subscribe(adc, devio::immediate_executor());
    // Cleared first, so that the check at the end shows the ignored reports left no error behind.
    devio::set_last_error(ErrorCode::Success);
    // The first two bytes make 0x0010, which is 16, and the flags byte 0x02 sets bit 1.
    adc->processFeatureReport(0, padded({0x00, 0x10, 0x02, 0x00}));
    // The same payload under event number 1 is ignored.
    adc->processFeatureReport(1, padded({0x00, 0x10, 0x02, 0x00}));
    // Three bytes hold the value and the flags, yet the report is dropped without an error. The
    // next one shows that four bytes are enough.
    adc->processFeatureReport(0, {0x00, 0x10, 0x02});
    adc->processFeatureReport(0, {0x01, 0x00, 0x0F, 0x00});
    EXPECT_EQ(listener.heard, (std::vector<std::string>{"16 1000", "256 1111"}));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::Success);
}

} // namespace
