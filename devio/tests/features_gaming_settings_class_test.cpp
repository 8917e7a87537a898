// The settings and mouse classes (0x8040 ... 0x8120) over a scripted device, where the rig
// cannot reach: short reports, payloads and reports of exact lengths, a device that is gone and
// the log lines of the report rate.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devio/features/feature_8040_brightness_control.h"
#include "devio/features/feature_8060_report_rate.h"
#include "devio/features/feature_8090_mode_status.h"
#include "devio/features/feature_80d0_combined_pedals.h"
#include "devio/features/feature_8110_mouse_button_spy.h"
#include "devio/features/feature_8111_latency_monitoring.h"
#include "devio/features/feature_8120_gaming_attachments.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "support/byte_parts.h"
#include "support/feature_test_device.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::Byte;
using devio::ErrorCode;
using devio::testing::feature_test_device;
using settings_class_bytes = std::vector<Byte>;

// Records deliveries from four report sources in one list, so a test can compare which callbacks
// ran, how often and in what order. The payload values are ignored, apart from the number of
// attachments.
class settings_class_listener
    : public devio::Subscriber<devio::IIFeature8090ModeStatus::Report>,
      public devio::Subscriber<devio::IIFeature8110MouseButtonSpy::Report>,
      public devio::Subscriber<devio::IIFeature8111LatencyMonitoring::Report>,
      public devio::Subscriber<devio::IIFeature8120GamingAttachments::Report> {
public:
    void onStatusReport(Byte, Byte, Byte, Byte) override { heard.push_back("status"); }
    void onButtonReport(std::uint16_t) override { heard.push_back("buttons"); }
    void onLatencyEvent(const devio::IIFeature8111LatencyMonitoring::LatencyEventInfo&) override {
        heard.push_back("latency");
    }
    void onAttachmentChanged(
        const std::vector<devio::IIFeature8120GamingAttachments::AttachmentId>& l) override {
        // The size is kept so that a delivery of an empty list, "attachments 0", can be told from
        // no delivery at all.
        heard.push_back("attachments " + std::to_string(l.size()));
    }
    std::vector<std::string> heard;
};

// All feature objects here talk to one scripted device, so a script set by a test applies to
// whichever of them is called next. Members are built in declaration order: device has to stay
// above the features, because make() hands it to their constructors.
struct GamingSettingsClasses : ::testing::Test {
    template <class T>
    std::shared_ptr<T> make(int id) {
        return std::make_shared<T>(id, 3, device, devio::ProtocolVexil20);
    }
    // Scripts a reply with exactly three payload bytes: longer payloads are cut and shorter ones
    // filled with zeros. The payload is taken by value and copied into the lambda, since the
    // script runs after this method has returned.
    void answer_short(settings_class_bytes payload) {
        payload.resize(3, 0);
        device->answer_with([payload](const settings_class_bytes& request) {
            settings_class_bytes r = feature_test_device::answer_to(request, payload);
            // Only the first byte, the report id, is changed; the rest stays as answer_to built it
            // from the request.
            r[0] = 0x10;
            return r;
        });
    }

    std::shared_ptr<feature_test_device> device = std::make_shared<feature_test_device>();
    std::shared_ptr<devio::Feature8040BrightnessControl> light =
        make<devio::Feature8040BrightnessControl>(0x8040);
    std::shared_ptr<devio::Feature8060ReportRate> rate = make<devio::Feature8060ReportRate>(0x8060);
    std::shared_ptr<devio::Feature8090ModeStatus> mode = make<devio::Feature8090ModeStatus>(0x8090);
    std::shared_ptr<devio::Feature8110MouseButtonSpy> spy =
        make<devio::Feature8110MouseButtonSpy>(0x8110);
    std::shared_ptr<devio::Feature8111LatencyMonitoring> latency =
        make<devio::Feature8111LatencyMonitoring>(0x8111);
    std::shared_ptr<devio::Feature8120GamingAttachments> attachments =
        make<devio::Feature8120GamingAttachments>(0x8120);
    // Declared last and therefore destroyed first, while the features it subscribed to still
    // exist.
    settings_class_listener listener;
};

// A short report holds three payload bytes: reads that need more fail with
// CommandResponseTooShort instead of taking the zeros the core added; reads that need no more
// succeed on it.
TEST_F(GamingSettingsClasses, ShortReports) {
    answer_short({0x01, 0x00, 0x05});
    devio::IIFeature8040BrightnessControl::Info info;
    // A marker value: the failed read must leave the caller's struct as it was, so 9 has to
    // survive.
    info.first = 9;
    EXPECT_FALSE(light->GetInfo(&info));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::CommandResponseTooShort);
    EXPECT_EQ(info.first, 9);
    std::uint16_t level = 0;
    ASSERT_TRUE(light->GetBrightness(&level));
    // The level is the first two bytes, high byte first: 01 00 gives 256. The third byte, 05,
    // plays no part.
    EXPECT_EQ(level, 256);

    std::vector<Byte> table = {0xEE};
    EXPECT_FALSE(spy->GetRemapping(&table));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::CommandResponseTooShort);
    EXPECT_EQ(table, settings_class_bytes({0xEE}));
    // The set call fails too, because it also expects a whole table in the reply and three bytes
    // are not enough.
    EXPECT_FALSE(spy->SetRemapping({}));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::CommandResponseTooShort);

    // Count 5 with two ids in the report: not five ids padded with zeros.
    answer_short({0x05, 0x01, 0x02});
    EXPECT_TRUE(attachments->GetSupportedAttachments().empty());
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::CommandResponseTooShort);
    // The same two ids with a count that matches them: one count byte and two ids just fill the
    // three bytes.
    answer_short({0x02, 0x01, 0x02});
    EXPECT_EQ(attachments->GetSupportedAttachments().size(), 2u);
}

// Each row scripts a payload of a given length and names the error the call must end with. Some
// calls appear on both sides of their limit: five bytes are too few for the brightness info, six
// are enough, and a null pointer is accepted there.
TEST_F(GamingSettingsClasses, PayloadsOfExactLengths) {
    struct row {
        const char* what;
        settings_class_bytes payload;
        std::function<bool()> call;
        // Serves for both checks: Success also means that the call must return true, and another
        // code means that it must return false.
        ErrorCode error;
    };
    // The lambdas capture these by reference, so the loop can reset them before each call and
    // inspect them after it.
    Byte a = 0, b = 0;
    devio::IIFeature8111LatencyMonitoring::LatencyMonitoringState state;
    const row rows[] = {
        {"8040 info of five",
         {1, 2, 3, 4, 5},
         [&] { return light->GetInfo(nullptr); },
         ErrorCode::CommandResponseTooShort},
        {"8040 info of six",
         {1, 2, 3, 4, 5, 6},
         [&] { return light->GetInfo(nullptr); },
         ErrorCode::Success},
        {"8040 level of one",
         {1},
         [&] { return light->GetBrightness(nullptr); },
         ErrorCode::CommandResponseTooShort},
        {"8060 info of nothing",
         {},
         [&] {
             Byte v;
             return rate->GetReportRateInfo(&v);
         },
         ErrorCode::CommandResponseTooShort},
        {"8090 status of one",
         {1},
         [&] { return mode->GetModeStatus(&a, &b); },
         ErrorCode::CommandResponseTooShort},
        {"8090 info of one",
         {1},
         [&] { return mode->GetInfo(&a, &b); },
         ErrorCode::CommandResponseTooShort},
        {"8110 count of nothing",
         {},
         [&] {
             int n;
             return spy->GetButtonCount(&n);
         },
         ErrorCode::CommandResponseTooShort},
        {"8110 start of nothing",
         {},
         [&] { return spy->StartSpy(); },
         ErrorCode::CommandResponseTooShort},
        {"8110 table of fifteen", settings_class_bytes(15, 1),
         [&] { return spy->GetRemapping(nullptr); }, ErrorCode::CommandResponseTooShort},
        {"8111 state of two",
         {1, 2},
         [&] { return latency->GetLatencyMonitoring(&state); },
         ErrorCode::CommandResponseTooShort},
        {"8120 count 3 with two ids",
         {3, 1, 2},
         [&] { return !attachments->GetSupportedAttachments().empty(); },
         ErrorCode::CommandResponseTooShort},
        {"8120 empty",
         {},
         [&] { return !attachments->GetSupportedAttachments().empty(); },
         ErrorCode::CommandResponseTooShort},
        {"8120 count 2 with two ids",
         {2, 1, 3},
         [&] { return !attachments->GetSupportedAttachments().empty(); },
         ErrorCode::Success},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        device->answer_with_payload(r.payload);
        // Clears what the row before left behind. The row of six bytes follows one that ends in
        // CommandResponseTooShort, and it expects Success.
        devio::set_last_error(ErrorCode::Success);
        // The marker matters for the two 0x8090 rows, which pass &a: after one byte instead of
        // two, a must still be 0x77 and not hold the half that arrived.
        a = b = 0x77;
        EXPECT_EQ(r.call(), r.error == ErrorCode::Success);
        EXPECT_EQ(devio::get_last_error().code(), r.error);
        if (r.error != ErrorCode::Success)
            EXPECT_EQ(a, 0x77);
    }
}

TEST_F(GamingSettingsClasses, ReportsShorterThanTheirLayoutAreDropped) {
    // The base has to be named because subscribe is inherited from four Subscriber bases and a
    // plain call would be ambiguous. The immediate executor matters as well: the loop reads the
    // heard list right after processing a report, without waiting.
    listener.devio::Subscriber<devio::IIFeature8090ModeStatus::Report>::subscribe(
        mode, devio::immediate_executor());
    listener.devio::Subscriber<devio::IIFeature8110MouseButtonSpy::Report>::subscribe(
        spy, devio::immediate_executor());
    listener.devio::Subscriber<devio::IIFeature8111LatencyMonitoring::Report>::subscribe(
        latency, devio::immediate_executor());
    listener.devio::Subscriber<devio::IIFeature8120GamingAttachments::Report>::subscribe(
        attachments, devio::immediate_executor());
    struct row {
        const char* what;
        devio::Feature* feature;
        settings_class_bytes payload;
        std::vector<std::string> heard;
    };
    // The limits are four, eight and sixteen bytes, each tried with one byte less. Attachments
    // differ: an empty payload is dropped, while a count of 3 followed by two ids is still
    // delivered, as an empty list.
    const row rows[] = {
        {"8090 three bytes", mode.get(), {1, 2, 3}, {}},
        {"8090 four", mode.get(), {1, 2, 3, 4}, {"status"}},
        {"8110 seven bytes", spy.get(), settings_class_bytes(7, 1), {}},
        {"8110 eight", spy.get(), settings_class_bytes(8, 1), {"buttons"}},
        {"8111 fifteen bytes", latency.get(), settings_class_bytes(15, 1), {}},
        {"8111 sixteen", latency.get(), settings_class_bytes(16, 1), {"latency"}},
        {"8120 empty", attachments.get(), {}, {}},
        {"8120 count past the bytes", attachments.get(), {3, 1, 2}, {"attachments 0"}},
        {"8120 two", attachments.get(), {2, 1, 2}, {"attachments 2"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        listener.heard.clear();
        // Hands the payload straight to the feature as function 0, with no scripted device reply
        // involved.
        r.feature->processFeatureReport(0, r.payload);
        EXPECT_EQ(listener.heard, r.heard);
    }
}

TEST_F(GamingSettingsClasses, PedalsOfAGoneDevice) {
    auto gone = std::make_shared<feature_test_device>();
    auto pedals =
        std::make_shared<devio::Feature80D0CombinedPedals>(0x80D0, 3, gone, devio::ProtocolVexil20);
    // Drops the test's reference while the feature lives on. The DeviceRemoved result below
    // depends on the feature not keeping the device alive itself.
    gone.reset();
    EXPECT_FALSE(pedals->IsCombinedPedals());
    // False is also the answer for separate pedals, so only the last error shows that the read
    // failed.
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::DeviceRemoved);
}

TEST_F(GamingSettingsClasses, ReportRateLogLines) {
    devio::testing::xlog_line_capture log;
    device->answer_with_payload(devio::testing::padded({0x09}));
    Byte v = 0;
    EXPECT_FALSE(rate->GetReportRate(nullptr));
    EXPECT_FALSE(rate->GetReportRate(&v));
    // With the device answering 09, the two reads and this set give three different refusal lines:
    // null pointer, bad rate read, bad rate requested.
    EXPECT_FALSE(rate->SetReportRate(9));
    device->answer_with_payload(devio::testing::padded({0x04}));
    EXPECT_TRUE(rate->GetReportRate(&v));
    // The exception leaves the device in the middle of the call; SetReportRate has to turn it into
    // false and a log line.
    device->answer_with([](const settings_class_bytes&) -> settings_class_bytes {
        throw devio::DevioExceptionWriteTimeout();
    });
    // Only the low byte counts: 0x103 becomes 3, which passes the range check, and the log line
    // therefore says 3ms.
    EXPECT_FALSE(rate->SetReportRate(0x103));
    for (const char* line : {"Feature8060ReportRate::GetReportRate null ptr",
                             "Feature8060ReportRate::GetReportRate invalid report rate",
                             "Feature8060ReportRate::SetReportRate invalid report rate",
                             "Feature8060ReportRate::GetReportRate succeeded",
                             "Feature8060ReportRate::SetReportRate failed (3ms)"}) {
        SCOPED_TRACE(line);
        // Exactly one match each, so a line that is missing and a line logged twice both fail.
        EXPECT_EQ(log.lines_containing(line).size(), 1u);
    }
    // rfind with position 0 matches only at the start of the line, so this asks that each captured
    // line of the class begins with DEBUG, failures included.
    for (const std::string& line : log.lines_containing("Feature8060ReportRate::"))
        EXPECT_EQ(line.rfind("DEBUG", 0), 0u) << line;
}

} // namespace
