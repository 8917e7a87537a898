// The three backlight features (0x1981, 0x1982, 0x1983) on a scripted device: requests,
// readings, refusals of short answers, and the events their reports raise.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devio/event/producer.h"
#include "devio/features/feature_1981_keyboard_backlight.h"
#include "devio/features/feature_1982_backlight.h"
#include "devio/features/feature_1983_keyboard_backlight.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "support/byte_parts.h"
#include "support/feature_test_device.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::Byte;
using devio::ErrorCode;
using devio::IIFeature1981KeyboardBacklight;
using devio::IIFeature1982Backlight;
using devio::IIFeature1983KeyboardBacklight;
using devio::testing::feature_test_device;
using devio::testing::padded;
using Bytes = std::vector<Byte>;

// Every event of the three features as one text, in the order heard.
struct backlight_listener : devio::Subscriber<IIFeature1981KeyboardBacklight::Report>,
                            devio::Subscriber<IIFeature1982Backlight::Report>,
                            devio::Subscriber<IIFeature1983KeyboardBacklight::Report> {
    // Entries are only appended, so a test that delivers several events has to clear the list
    // between them.
    std::vector<std::string> heard;
    void onBacklightChangeEvent(short a, short b, short c) override {
        // The values are written in decimal, so a byte 0x0A reads as 10 in the text. The leading
        // word names the callback, which is how one shared list tells the three features apart.
        heard.push_back("change " + std::to_string(a) + " " + std::to_string(b) + " " +
                        std::to_string(c));
    }
    void onBacklightInfoEvent(Byte a, Byte b, IIFeature1982Backlight::BacklightStatus s,
                              IIFeature1982Backlight::BacklightEffect e) override {
        // Byte promotes to int in std::to_string, so 0x10 is written as the number 16 and not as a
        // character.
        heard.push_back("info " + std::to_string(a) + " " + std::to_string(b) + " " +
                        std::to_string(s) + " " + std::to_string(e));
    }
    void onBacklightEventChange(Byte a, Byte b,
                                IIFeature1983KeyboardBacklight::BacklightStatus s) override {
        // The two-word prefix keeps these entries distinct from those of 0x1981, which also carry
        // three numbers.
        heard.push_back("event change " + std::to_string(a) + " " + std::to_string(b) + " " +
                        std::to_string(s));
    }
};

// The features share one device but sit at indexes 3, 4 and 5. The index is the third byte of a
// request, so comparing a whole request also shows which feature sent it. The members are public
// because the lambdas in EventRows reach them through a plain BacklightFeatureTest reference.
struct BacklightFeatureTest : ::testing::Test {
    void SetUp() override {
        // The base is spelled out because each Subscriber base brings its own subscribe, and an
        // unqualified call would be ambiguous. With the immediate executor the callback has run by
        // the time processFeatureReport returns, so EventRows can check the list without waiting.
        listener.devio::Subscriber<IIFeature1981KeyboardBacklight::Report>::subscribe(
            k81, devio::immediate_executor());
        listener.devio::Subscriber<IIFeature1982Backlight::Report>::subscribe(
            k82, devio::immediate_executor());
        listener.devio::Subscriber<IIFeature1983KeyboardBacklight::Report>::subscribe(
            k83, devio::immediate_executor());
    }

    // Declared before the features because their initialisers use it, and members are built in
    // declaration order.
    std::shared_ptr<feature_test_device> device = std::make_shared<feature_test_device>();
    std::shared_ptr<devio::Feature1981KeyboardBacklight> k81 =
        std::make_shared<devio::Feature1981KeyboardBacklight>(0x1981, 3, device,
                                                              devio::ProtocolVexil20);
    std::shared_ptr<devio::Feature1982Backlight> k82 =
        std::make_shared<devio::Feature1982Backlight>(0x1982, 4, device, devio::ProtocolVexil20);
    std::shared_ptr<devio::Feature1983KeyboardBacklight> k83 =
        std::make_shared<devio::Feature1983KeyboardBacklight>(0x1983, 5, device,
                                                              devio::ProtocolVexil20);
    // Declared last, so it is destroyed before the fixture lets go of the features it is
    // subscribed to.
    backlight_listener listener;

    // At least one request must have been sent, since back() on an empty list is undefined.
    Bytes last_sent() const { return device->sent_data().back(); }
};

TEST_F(BacklightFeatureTest, DurationOf1981) {
    devio::testing::xlog_line_capture log;
    // The scripted answer stays in force until it is replaced, so both reads below get 0x3C, which
    // is 60.
    device->answer_with_payload(padded({0x3C}));
    std::uint16_t duration = 0;
    ASSERT_TRUE(k81->GetBacklightDuration(&duration));
    EXPECT_EQ(duration, 60);
    // The high nibble of the fourth byte is the function number and the low nibble is 0x0A here:
    // 0x0A is function 0, 0x1A is function 1.
    EXPECT_EQ(last_sent(), (Bytes{0x10, 0xFF, 3, 0x0A}));
    // A null output is allowed. The call still succeeds and logs the decoded 60, which is why two
    // equal lines are expected.
    ASSERT_TRUE(k81->GetBacklightDuration(nullptr));
    EXPECT_EQ(log.lines_containing("GetBacklightDuration(*duration = 60, )").size(), 2u);

    // The line shows the device's byte, not the argument.
    device->answer_with_payload(padded({0x07}));
    ASSERT_TRUE(k81->SetBacklightDuration(300));
    // 300 is 0x012C and the request has one byte for it, so 0x2C goes out and the 0x01 is lost.
    EXPECT_EQ(last_sent(), (Bytes{0x10, 0xFF, 3, 0x1A, 0x2C}));
    EXPECT_EQ(log.lines_containing("SetBacklightDuration(*duration = 7)").size(), 1u);

    // The 9 is a marker: an empty payload has no duration byte, and a refused answer must leave
    // the output as it was.
    duration = 9;
    device->answer_with_payload({});
    EXPECT_FALSE(k81->GetBacklightDuration(&duration));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::CommandResponseTooShort);
    EXPECT_EQ(duration, 9);
}

TEST_F(BacklightFeatureTest, ConfigAndInfoOf1982) {
    std::array<bool, 4> four{};
    std::array<bool, 3> three{};
    std::array<bool, 7> seven{};
    // Byte 0 bit 0 gives four[0] and byte 1 bits 0 to 2 give four[1] to four[3]: 0x01 and 0x05
    // make true, then true, false, true. Byte 2 fills three in the same way, and the low seven
    // bits of byte 3 fill seven.
    device->answer_with_payload(padded({0x01, 0x05, 0x06, 0x7F, 0x00}));
    ASSERT_TRUE(k82->GetBacklightConfig(&four, &three, &seven));
    EXPECT_EQ(four, (std::array<bool, 4>{true, true, false, true}));
    EXPECT_EQ(three, (std::array<bool, 3>{false, true, true}));
    EXPECT_EQ(seven, (std::array<bool, 7>{true, true, true, true, true, true, true}));
    EXPECT_TRUE(k82->GetBacklightConfig(nullptr, nullptr, nullptr));

    // The next payload is one byte short and all zero. Had it been decoded in part, the true flags
    // would have turned false, so equality with this copy proves nothing was written.
    const std::array<bool, 4> kept = four;
    device->answer_with_payload({0x00, 0x00, 0x00, 0x00});
    EXPECT_FALSE(k82->GetBacklightConfig(&four, nullptr, nullptr));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::CommandResponseTooShort);
    EXPECT_EQ(four, kept);

    device->answer_with_payload(padded({0x10, 0x20, 0x01, 0x03}));
    Byte a = 0, b = 0, status = 0, effect = 0;
    ASSERT_TRUE(k82->GetBacklightInfo(&a, &b, &status, &effect));
    EXPECT_EQ(last_sent(), (Bytes{0x10, 0xFF, 4, 0x2A}));
    EXPECT_EQ(Bytes({a, b, status, effect}), (Bytes{0x10, 0x20, 0x01, 0x03}));
    // Three bytes lack the effect, so the whole answer is refused, even though the one output
    // asked for is byte 0.
    device->answer_with_payload({0x10, 0x20, 0x01});
    EXPECT_FALSE(k82->GetBacklightInfo(&a, nullptr, nullptr, nullptr));

    // The three-byte answer that GetBacklightInfo just refused is still in place, so this success
    // shows that the setters do not require that layout.
    ASSERT_TRUE(k82->SetBacklightConfig({true, false, true, true}, 0x02));
    // The first flag becomes byte 0. The other three pack into byte 1 from bit 0 up: false, true,
    // true is 0x06. The second argument follows unchanged.
    EXPECT_EQ(last_sent(), (Bytes{0x10, 0xFF, 4, 0x1A, 0x01, 0x06, 0x02}));
    ASSERT_TRUE(k82->SetBacklightParameter(0x99));
    EXPECT_EQ(last_sent(), (Bytes{0x10, 0xFF, 4, 0x3A, 0x99}));
}

TEST_F(BacklightFeatureTest, FlagsConfigAndInfoOf1983) {
    // These start as the opposite of what 0x0A decodes to, so a flag that was not written would
    // show up in the comparison.
    bool f[4] = {true, false, true, false};
    device->answer_with_payload(padded({0x0A}));
    ASSERT_TRUE(k83->GetBacklightFlags(&f[0], &f[1], &f[2], &f[3]));
    // 0x0A is binary 1010, and bit 0 comes first: 0, 1, 0, 1.
    EXPECT_EQ(Bytes({f[0], f[1], f[2], f[3]}), (Bytes{0, 1, 0, 1}));
    EXPECT_TRUE(k83->GetBacklightFlags(nullptr, nullptr, nullptr, nullptr));

    std::uint16_t value = 0;
    // The value is big-endian, 0x01 * 256 + 0x2C = 300, and 0x05 sets flags 0 and 2.
    device->answer_with_payload(padded({0x01, 0x2C, 0x05}));
    // The null output for flag 2 is skipped without shifting the others: f[3] still receives bit
    // 3.
    ASSERT_TRUE(k83->GetBacklightConfig(&value, &f[0], &f[1], nullptr, &f[3]));
    EXPECT_EQ(value, 300);
    EXPECT_EQ(Bytes({f[0], f[1], f[3]}), (Bytes{1, 0, 0}));
    EXPECT_EQ(last_sent(), (Bytes{0x10, 0xFF, 5, 0x1A}));
    // These two bytes hold the complete value but not the flags, and value must still stay at 7:
    // nothing is written until the whole layout is there.
    device->answer_with_payload({0x01, 0x2C});
    value = 7;
    EXPECT_FALSE(k83->GetBacklightConfig(&value, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::CommandResponseTooShort);
    EXPECT_EQ(value, 7);

    device->answer_with_payload(padded({}));
    ASSERT_TRUE(k83->SetBacklightConfig(300, false, true, true, false));
    // Function 2 sets the configuration here, while on 0x1982 the setter is function 1. True flags
    // 1 and 2 make 0x06.
    EXPECT_EQ(last_sent(), (Bytes{0x10, 0xFF, 5, 0x2A, 0x01, 0x2C, 0x06}));

    Byte a = 0, b = 0, status = 0;
    device->answer_with_payload(padded({0x03, 0x07, 0x02}));
    ASSERT_TRUE(k83->GetBacklightInfo(&a, &b, &status));
    EXPECT_EQ(Bytes({a, b, status}), (Bytes{3, 7, 2}));
    EXPECT_EQ(last_sent(), (Bytes{0x10, 0xFF, 5, 0x3A}));
}

// One report handed to one feature, with everything it may leave behind: events heard, an error
// line and the last error.
struct backlight_event_row {
    const char* what;
    std::function<void(BacklightFeatureTest&)> deliver;
    std::vector<std::string> heard;
    const char* line; // an error line written, or empty
    // When false, the last error must still be Success. That includes unsupported events, which
    // write a line but set no error.
    bool tooShort;    // the last error left
};

TEST_F(BacklightFeatureTest, EventRows) {
    const backlight_event_row rows[] = {
        {"1981 any event number",
         [](auto& t) {
             // 0x1981 does not look at the event number, so 5 raises the same event as 0 would.
             // The fourth byte, 0x09, is not read.
             t.k81->processFeatureReport(5, padded({0x05, 0x0A, 0x01, 0x09}));
         },
         {"change 5 10 1"},
         "",
         false},
        {"1981 two bytes",
         [](auto& t) {
             // The change event needs three bytes; with two, nothing is raised and the last error
             // is set.
             t.k81->processFeatureReport(0, {0x05, 0x0A});
         },
         {},
         "",
         true},
        {"1982 event 0",
         [](auto& t) {
             t.k82->processFeatureReport(0, padded({0x10, 0x20, 0x01, 0x03}));
         },
         {"info 16 32 1 3"},
         "",
         false},
        {"1982 event 1",
         [](auto& t) {
             // The payload is the valid one from the row above, so the event number alone causes
             // the refusal.
             t.k82->processFeatureReport(1, padded({0x10, 0x20, 0x01, 0x03}));
         },
         {},
         "Received unsupported event_id = 1",
         false},
        {"1982 three bytes",
         [](auto& t) {
             t.k82->processFeatureReport(0, {0x10, 0x20, 0x01});
         },
         {},
         "",
         true},
        {"1983 event 0",
         [](auto& t) {
             t.k83->processFeatureReport(0, padded({0x03, 0x07, 0x02}));
         },
         {"event change 3 7 2"},
         "",
         false},
        {"1983 event 2",
         [](auto& t) {
             // The payload would decode as event 0, so again only the number is at fault.
             t.k83->processFeatureReport(2, padded({0x03, 0x07, 0x02}));
         },
         {},
         "Received unsupported event_id = 2",
         false},
        {"1983 two bytes",
         [](auto& t) {
             t.k83->processFeatureReport(0, {0x03, 0x07});
         },
         {},
         "",
         true},
    };
    // The rows share one fixture, so the captured log, the last error and the heard list are all
    // renewed before each delivery. Without that, a too-short row would leave its error for the
    // next row, which expects Success.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        devio::testing::xlog_line_capture log;
        devio::set_last_error(ErrorCode::Success);
        listener.heard.clear();
        row.deliver(*this);
        EXPECT_EQ(listener.heard, row.heard);
        EXPECT_EQ(devio::get_last_error().code(),
                  row.tooShort ? ErrorCode::CommandResponseTooShort : ErrorCode::Success);
        const auto unsupported = log.lines_containing("Received unsupported event_id");
        // The line is an empty string and not null when none is expected, so looking at its first
        // character is enough.
        if (*row.line) {
            // ASSERT rather than EXPECT, because the checks below index the first element.
            ASSERT_EQ(unsupported.size(), 1u);
            EXPECT_NE(unsupported[0].find(row.line), std::string::npos);
            // rfind with position 0 can match only at the start, so this tests that the line
            // begins with ERROR.
            EXPECT_EQ(unsupported[0].rfind("ERROR", 0), 0u) << unsupported[0];
        } else {
            // Too-short rows come here as well: they report through the last error and not with
            // this line.
            EXPECT_TRUE(unsupported.empty());
        }
    }
}

} // namespace
