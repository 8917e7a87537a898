// The racing wheel's tuning classes (0x8132 ... 0x8139) and the headset classes (0x8300 ...
// 0x8370) on a scripted device, where a payload's exact length matters: answers and
// notifications shorter than their layouts, which a device report never carries, read nothing
// beyond their end; and where the equalizer's version comes from.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devio/event/producer.h"
#include "devio/features/feature_0000_root.h"
#include "devio/features/feature_8132_axis_mapping.h"
#include "devio/features/feature_8136_torque_limit.h"
#include "devio/features/feature_8138_operating_range.h"
#include "devio/features/feature_8139_quaver.h"
#include "devio/features/feature_8300_sidetone.h"
#include "devio/features/feature_8305_bass_tone.h"
#include "devio/features/feature_8310_equalizer.h"
#include "devio/features/feature_8320_jack_detection.h"
#include "devio/features/feature_8330_microphone_polar_pattern.h"
#include "devio/features/feature_8350_microphone_blend_adjust.h"
#include "devio/features/feature_8360_microphone_headphone_adjust.h"
#include "devio/features/feature_8370_microphone_gain_adjust.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "support/feature_rig.h"
#include "support/feature_test_device.h"

namespace {

using devio::Byte;
using devio::ErrorCode;
using devio::testing::feature_test_device;
using devio::testing::rig_bytes;
using devio::testing::sync_text;
using Bytes = std::vector<Byte>;
const auto k_v20 = devio::ProtocolVexil20;

// A single listener for all eleven features, so a row also shows that no other handler ran. Each
// handler starts its text with a word of its own.
struct wheel_audio_listener
    : devio::Subscriber<devio::IIFeature8139Quaver::Event>,
      devio::Subscriber<devio::IIFeature8138OperatingRange::Event>,
      devio::Subscriber<devio::IIFeature8132AxisMapping::Event>,
      devio::Subscriber<devio::IIFeature8136TorqueLimit::Event>,
      devio::Subscriber<devio::IIFeature8300Sidetone::Report>,
      devio::Subscriber<devio::IIFeature8305BassTone::Report>,
      devio::Subscriber<devio::IIFeature8320JackDetection::Report>,
      devio::Subscriber<devio::IIFeature8330MicrophonePolarPattern::Report>,
      devio::Subscriber<devio::IIFeature8350MicrophoneBlendAdjust::Report>,
      devio::Subscriber<devio::IIFeature8360MicrophoneHeadphoneAdjust::Report>,
      devio::Subscriber<devio::IIFeature8370MicrophoneGainAdjust::Report> {
    std::string heard;
    // Several events from one report are joined with "; ", so a second, unexpected one makes the
    // comparison fail and does not overwrite the first.
    void add(const std::string& s) { heard += (heard.empty() ? "" : "; ") + s; }
    void onGainKFUpdated(std::uint16_t g) override { add("KF " + std::to_string(g)); }
    void onGainQVUpdated(std::uint16_t g) override { add("QV " + std::to_string(g)); }
    void operatingRangeUpdated(std::uint16_t r) override { add("range " + std::to_string(r)); }
    void OnReportAxisUpdated(unsigned char a, unsigned char r) override {
        add("axis " + std::to_string(a) + " " + std::to_string(r));
    }
    void onTorqueLimitUpdated(std::uint16_t l) override { add("torque " + std::to_string(l)); }
    // Just the first value is written; the other two have no name and no place in the text, so a
    // row cannot check them here.
    void onSidetoneChangeEvent(std::uint32_t a, std::uint32_t, std::uint32_t) override {
        add("sidetone " + std::to_string(a));
    }
    void onBassToneChangeEvent(std::uint32_t l) override { add("bass " + std::to_string(l)); }
    // The second value is left out of the text, so a jack row speaks for the first one alone.
    void onJackChange(std::int16_t s, std::int16_t) override { add("jack " + std::to_string(s)); }
    void
    onMicPolarPatternChanged(devio::IIFeature8330MicrophonePolarPattern::PolarPattern p) override {
        add("pattern " + std::to_string(p));
    }
    void onMicBlendLevelChanged(int a, int b, int c) override {
        add("blend " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
    }
    void onMicModeChanged(int first, devio::IIFeature8350MicrophoneBlendAdjust::Mode m) override {
        add("mode " + std::to_string(first) + " " + std::to_string(m));
    }
    // Of the levels the count alone is written, because what matters here is how many were taken
    // from a short payload. The flag appears as 0 or 1.
    void onJackLevelChanged(int first, bool flag, std::vector<int> levels) override {
        add("jack level " + std::to_string(first) + " " + std::to_string(flag) +
            " n=" + std::to_string(levels.size()));
    }
    void onMicLevelChanged(int first, bool flag, std::vector<int> levels) override {
        add("mic level " + std::to_string(first) + " " + std::to_string(flag) +
            " n=" + std::to_string(levels.size()));
    }
};

// T is named by the caller and F is deduced from the pointer. The base must be spelled out because
// all eleven Subscriber bases have a subscribe, and the plain name would be ambiguous.
template <class T, class F>
void wheel_audio_subscribe(wheel_audio_listener& l, const std::shared_ptr<F>& f) {
    l.devio::Subscriber<T>::subscribe(f, devio::immediate_executor());
}

// One notification handed straight to a feature: id picks the object, function is the event
// number, and payload is hex text whose byte count is the point of the row. An empty expected text
// means that no handler may run.
struct wheel_audio_report_row {
    const char* name;
    int id;
    int function;
    const char* payload;
    const char* expected;
    bool too_short; // the thread's last error is CommandResponseTooShort afterwards
};

// Feeds the features directly instead of through a rig, so a payload has exactly the bytes written
// in its row and a read past its end is not hidden by padding.
TEST(WheelAudioClassReports, ExactLengths) {
    // All the features share this device, each with its own index from 3 to 13; it also records
    // what they send, which is checked at the end.
    auto device = std::make_shared<feature_test_device>();
    auto f8139 = std::make_shared<devio::Feature8139Quaver>(0x8139, 3, device, k_v20);
    auto f8138 = std::make_shared<devio::Feature8138OperatingRange>(0x8138, 4, device, k_v20);
    auto f8132 = std::make_shared<devio::Feature8132AxisMapping>(0x8132, 5, device, k_v20);
    auto f8136 = std::make_shared<devio::Feature8136TorqueLimit>(0x8136, 6, device, k_v20);
    auto f8300 = std::make_shared<devio::Feature8300Sidetone>(0x8300, 7, device, k_v20);
    auto f8305 = std::make_shared<devio::Feature8305BassTone>(0x8305, 8, device, k_v20);
    auto f8320 = std::make_shared<devio::Feature8320JackDetection>(0x8320, 9, device, k_v20);
    auto f8330 =
        std::make_shared<devio::Feature8330MicrophonePolarPattern>(0x8330, 10, device, k_v20);
    auto f8350 =
        std::make_shared<devio::Feature8350MicrophoneBlendAdjust>(0x8350, 11, device, k_v20);
    auto f8360 =
        std::make_shared<devio::Feature8360MicrophoneHeadphoneAdjust>(0x8360, 12, device, k_v20);
    auto f8370 =
        std::make_shared<devio::Feature8370MicrophoneGainAdjust>(0x8370, 13, device, k_v20);
    wheel_audio_listener l;
    wheel_audio_subscribe<devio::IIFeature8139Quaver::Event>(l, f8139);
    wheel_audio_subscribe<devio::IIFeature8138OperatingRange::Event>(l, f8138);
    wheel_audio_subscribe<devio::IIFeature8132AxisMapping::Event>(l, f8132);
    wheel_audio_subscribe<devio::IIFeature8136TorqueLimit::Event>(l, f8136);
    wheel_audio_subscribe<devio::IIFeature8300Sidetone::Report>(l, f8300);
    wheel_audio_subscribe<devio::IIFeature8305BassTone::Report>(l, f8305);
    wheel_audio_subscribe<devio::IIFeature8320JackDetection::Report>(l, f8320);
    wheel_audio_subscribe<devio::IIFeature8330MicrophonePolarPattern::Report>(l, f8330);
    wheel_audio_subscribe<devio::IIFeature8350MicrophoneBlendAdjust::Report>(l, f8350);
    wheel_audio_subscribe<devio::IIFeature8360MicrophoneHeadphoneAdjust::Report>(l, f8360);
    wheel_audio_subscribe<devio::IIFeature8370MicrophoneGainAdjust::Report>(l, f8370);
    // Holds plain pointers: the shared pointers above own the features and stay in scope for as
    // long as this map is used.
    const std::map<int, devio::Feature*> by_id = {
        {0x8139, f8139.get()}, {0x8138, f8138.get()}, {0x8132, f8132.get()}, {0x8136, f8136.get()},
        {0x8300, f8300.get()}, {0x8305, f8305.get()}, {0x8320, f8320.get()}, {0x8330, f8330.get()},
        {0x8350, f8350.get()}, {0x8360, f8360.get()}, {0x8370, f8370.get()}};
    // Short payloads are treated in three ways. 8139, 8138, 8132, 8136, 8300, 8305 and 8320 drop
    // them without the too-short error. 8330, 8350 and 8360 set that error when empty. 8350 and
    // 8360 accept one byte and fill in the rest. 8305 wants three bytes although it reports just
    // the first. Words are high byte first, so 01 00 is 256.
    const wheel_audio_report_row rows[] = {
        {"8139: one byte of a gain", 0x8139, 0, "01", "", false},
        {"8139: two", 0x8139, 1, "01 00", "QV 256", false},
        {"8138: one byte of a range", 0x8138, 0, "03", "", false},
        {"8132: one byte of a mapping", 0x8132, 0, "01", "", false},
        {"8136: one byte of a limit", 0x8136, 0, "27", "", false},
        {"8300: two of three bytes", 0x8300, 0, "05 01", "", false},
        {"8305: byte 0 without the other two", 0x8305, 0, "09 00", "", false},
        {"8305: three", 0x8305, 0, "09 00 00", "bass 9", false},
        {"8320: one byte of two", 0x8320, 0, "80", "", false},
        {"8330: empty", 0x8330, 0, "", "", true},
        {"8330: empty of another function", 0x8330, 3, "", "", true},
        {"8350: empty", 0x8350, 0, "", "", true},
        // Only byte 0 is sure to be there: the rest reads as zeros, not past the end.
        {"8350: a level of one byte", 0x8350, 0, "07", "blend 7 0 0", false},
        {"8350: a mode of one byte", 0x8350, 1, "03", "mode 3 0", false},
        {"8360: empty", 0x8360, 0, "", "", true},
        {"8360: first alone", 0x8360, 0, "02", "jack level 2 0 n=0", false},
        {"8360: first and flag", 0x8360, 0, "02 01", "jack level 2 1 n=0", false},
        {"8370: three bytes", 0x8370, 0, "02 01 05", "mic level 2 1 n=1", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Listener and last error are shared by all rows. Without the two resets, the text of one
        // row would run into the next, and the error left by an empty payload would fail the rows
        // after it that expect none.
        l.heard.clear();
        devio::set_last_error(ErrorCode::Success);
        // at() throws for an id missing from the map, so a row added without its feature stops the
        // test and no null pointer is called.
        by_id.at(row.id)->processFeatureReport(row.function, rig_bytes(row.payload));
        // Compared as a whole, so an additional event fails the row just as a missing one does.
        EXPECT_EQ(l.heard, row.expected);
        EXPECT_EQ(devio::get_last_error().code() == ErrorCode::CommandResponseTooShort,
                  row.too_short);
    }
    // Subscribing and handling notifications must not cause a request, so the device has recorded
    // nothing after all rows.
    EXPECT_TRUE(device->sent_data().empty());
}

// The answer is given as payload bytes in hex. The call is stored as a function so that it runs
// when the loop reaches its row, after that row's answer is in place.
struct wheel_audio_call_row {
    const char* name;
    const char* answer;
    std::function<std::string()> call;
    const char* expected;
};

// The counterpart for requests: answers too short for their layout either fail the call or leave
// zeros in the fields that were not sent.
TEST(WheelAudioClassCalls, AnswersNoDeviceReportCarries) {
    auto device = std::make_shared<feature_test_device>();
    auto f8138 = std::make_shared<devio::Feature8138OperatingRange>(0x8138, 4, device, k_v20);
    auto f8132 = std::make_shared<devio::Feature8132AxisMapping>(0x8132, 5, device, k_v20);
    auto f8320 = std::make_shared<devio::Feature8320JackDetection>(0x8320, 9, device, k_v20);
    auto f8350 =
        std::make_shared<devio::Feature8350MicrophoneBlendAdjust>(0x8350, 11, device, k_v20);
    auto f8360 =
        std::make_shared<devio::Feature8360MicrophoneHeadphoneAdjust>(0x8360, 12, device, k_v20);
    // Preset to values the rows do not expect, so a field the call skipped would show: the missing
    // fourth byte must come back as 0, not as -1. The rows capture these by reference, so they
    // must live until the loop ends.
    std::int32_t i1 = -1, i2 = -1, i3 = -1;
    bool flag = true;
    int r0 = -1, r1 = -1, r2 = -1, r3 = -1;
    // The request engine refuses an answer shorter than a short report (three payload bytes)
    // before a class sees it; between that and a layout's length, a class decides.
    const wheel_audio_call_row rows[] = {
        {"8138: five bytes of information", "00 28 03 84 00",
         [&] { return sync_text(f8138->GetInfo(nullptr, nullptr, nullptr)); }, "fail err=2"},
        {"8138: a set after short information sends nothing more", "00 28 03 84 00",
         [&] { return sync_text(f8138->SetOperatingRange(100)); }, "fail err=2"},
        {"8132: a description of three bytes", "02 05 01",
         [&] {
             devio::IIFeature8132AxisMapping::AxisInfo info;
             // Both fields lie beyond the three bytes of the answer. Set to 7 first, they must
             // come back as 0, which shows that the call writes them and does not leave the
             // caller's values standing.
             info.lastWord = 7;
             info.fourthByte = 7;
             const bool ok = f8132->GetAxisInfo(2, &info);
             return sync_text(ok, {{"axis", info.axis},
                                   {"second", info.secondByte},
                                   {"third", info.thirdByte},
                                   {"fourth", info.fourthByte},
                                   {"word", info.lastWord}});
         },
         "ok axis=2 second=5 third=1 fourth=0 word=0"},
        {"8132: the last word's high byte alone", "02 05 01 07 03",
         [&] {
             // The answer ends after the word's high byte 03. The absent low byte counts as 0, so
             // the word is 0x0300, which is 768.
             devio::IIFeature8132AxisMapping::AxisInfo info;
             const bool ok = f8132->GetAxisInfo(2, &info);
             return sync_text(ok, {{"fourth", info.fourthByte}, {"word", info.lastWord}});
         },
         "ok fourth=7 word=768"},
        {"8320: three bytes are enough", "03 01 FF",
         [&] {
             // The third byte, FF, enters neither output: statuses come from the 03 and available
             // from the 01.
             std::int16_t s = 0, a = 0;
             const bool ok = f8320->getJackStatus(&s, &a);
             return sync_text(ok, {{"statuses", s}, {"available", a}});
         },
         "ok statuses=3 available=1"},
        {"8350: a level read of three bytes", "01 02 01",
         [&] {
             const bool ok = f8350->GetMicBlendLevel(1, 2, i1, i2, flag, i3);
             return sync_text(ok, {{"first", i1}, {"second", i2}, {"flag", flag}, {"value", i3}});
         },
         "ok first=1 second=2 flag=1 value=0"},
        {"8350: a level write of three bytes", "01 02 01",
         [&] {
             const bool ok = f8350->SetMicBlendLevel(1, 2, 3, i1, i2, flag, i3);
             return sync_text(ok, {{"first", i1}, {"second", i2}, {"flag", flag}, {"value", i3}});
         },
         "ok first=1 second=2 flag=0 value=1"},
        {"8360: four values from three bytes", "0A 0B 0C",
         [&] {
             // The fourth output has no byte in the answer and must become 0, replacing the -1 it
             // was given.
             const bool ok = f8360->Request2(1, 2, r0, r1, r2, r3);
             return sync_text(ok, {{"r0", r0}, {"r1", r1}, {"r2", r2}, {"r3", r3}});
         },
         "ok r0=10 r1=11 r2=12 r3=0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Must come before the call: it replaces the previous row's answer, which the device would
        // otherwise give again.
        device->answer_with_payload(rig_bytes(row.answer));
        EXPECT_EQ(row.call(), row.expected);
    }
}

// Answers by function: the description for 0, `page` for the rest.
void equalizer_answers(feature_test_device& device, const Bytes& info, const Bytes& page) {
    // Both byte lists are captured by copy, since the device keeps this function after the
    // references passed in may have ended; the callers pass temporaries.
    device.answer_with([info, page](const Bytes& request) {
        // The upper half of request byte 3 is the function number, so a byte such as 0x1A means
        // function 1 and gets the page. at() throws on a request too short to have that byte.
        return feature_test_device::answer_to(request, (request.at(3) >> 4) == 0 ? info : page);
    });
}

// The description takes five bytes and the band values follow in pages, so both kinds of answer
// are tried at lengths that end early.
TEST(WheelAudioClassEqualizer, PagesOfExactLength) {
    auto device = std::make_shared<feature_test_device>();
    auto eq = std::make_shared<devio::Feature8310Equalizer>(0x8310, 3, device, k_v20);
    // Starts with one element, so the expected single value shows that the call replaces the
    // contents and does not append to them.
    std::vector<std::int32_t> values = {-1};
    devio::IFeature8310Equalizer::EQInfo info;
    // One byte less than the description used below, and the call fails with err=2 without
    // accepting the part that did arrive.
    device->answer_with_payload({0x0A, 0x0C, 0x01, 0xF4});
    EXPECT_EQ(sync_text(eq->getEQInfo(&info)), "fail err=2");

    // Four bytes: byte 0 and one whole value; the lone byte after it is no value.
    equalizer_answers(*device, {0x0A, 0x0C, 0x01, 0xF4, 0x0C}, {0x00, 0x00, 0x64, 0x00});
    // The answer is byte 0, the word 00 64, which is 100, and one byte left over.
    EXPECT_EQ(sync_text(eq->getEQBandValues(0, values)), "ok");
    EXPECT_EQ(values, (std::vector<std::int32_t>{100}));
    // Three bytes hold exactly one value: after the 05 for the band asked, 00 C8 is 200. The
    // earlier 100 must be gone from the list.
    equalizer_answers(*device, {0x0A, 0x0C, 0x01, 0xF4, 0x0C}, {0x05, 0x00, 0xC8});
    EXPECT_EQ(sync_text(eq->getEQBandValues(5, values)), "ok");
    EXPECT_EQ(values, (std::vector<std::int32_t>{200}));
    // Gains for 10 bands from a 3-byte answer: three, not ten.
    std::vector<std::int32_t> gains;
    // The first description byte, 0A, announces 10 bands, but the answer's length limits what is
    // read. Gains are signed bytes, so FA is -6.
    equalizer_answers(*device, {0x0A, 0x0C, 0x01, 0xF4, 0x0C}, {0xFA, 0x06, 0x01});
    EXPECT_EQ(sync_text(eq->getEQGains(gains)), "ok");
    EXPECT_EQ(gains, (std::vector<std::int32_t>{-6, 6, 1}));
}

// The root's answer to a get-feature request: index 3, no flags, version 4.
Bytes equalizer_root_answer(const Bytes& request) {
    return feature_test_device::answer_to(request, {0x03, 0x00, 0x04});
}

// Follows the version through its three sources: unknown without a root, given by discovery, or
// asked from the root once and then kept.
TEST(WheelAudioClassEqualizer, TheVersionComesFromDiscoveryOrOnceFromTheRoot) {
    // No root to ask: unknown, and asked again next time.
    auto bare = std::make_shared<feature_test_device>();
    // This device was given no root feature, so there is nothing to ask and version() answers 255.
    auto lone = std::make_shared<devio::Feature8310Equalizer>(0x8310, 3, bare, k_v20);
    EXPECT_EQ(lone->version(), 255);
    // The second call must give the same answer; had the first one sent anything, the next check
    // would see it.
    EXPECT_EQ(lone->version(), 255);
    EXPECT_TRUE(bare->sent_data().empty());

    auto device = std::make_shared<feature_test_device>();
    auto root = std::make_shared<devio::Feature0000Root>(0x0000, 0, device, k_v20);
    // This makes the root reachable through the device and has to be done before version() is
    // called, or the result would be 255 as above.
    device->typed_feature = root;
    device->answer_with(equalizer_root_answer);

    // Discovery gave the version: the root is not asked, however often the version is.
    auto known = std::make_shared<devio::Feature8310Equalizer>(0x8310, 3, device, k_v20);
    // The last argument is the version, chosen as 2 so that it differs from the 4 the root would
    // answer.
    known->set_type_flags(false, false, false, 2);
    EXPECT_EQ(known->version(), 2);
    EXPECT_EQ(known->version(), 2);
    // Also the starting point for the next part: the count of one request below holds because
    // nothing has been sent on this device so far.
    EXPECT_TRUE(device->sent_data().empty());

    // Without discovery: one query of the root, not from the cache, and its answer kept.
    auto asked = std::make_shared<devio::Feature8310Equalizer>(0x8310, 3, device, k_v20);
    // The 4 is the third byte of the root's answer.
    EXPECT_EQ(asked->version(), 4);
    // Answered from the kept value; a second query would make the count below 2.
    EXPECT_EQ(asked->version(), 4);
    const auto sent = device->sent_reports();
    // An assertion that ends the test, because the lines after it index the first report.
    ASSERT_EQ(sent.size(), 1u);
    // Byte 2 is the index of the feature addressed, and the root was created with index 0.
    EXPECT_EQ(sent[0].data.at(2), 0x00);
    // Bytes 4 and 5 hold the id being looked up, 0x8310, high byte first.
    EXPECT_EQ(sent[0].data.at(4), 0x83);
    EXPECT_EQ(sent[0].data.at(5), 0x10);
    // The query must go to the device itself, so the request has to be marked as not to be served
    // from the cache.
    EXPECT_EQ(sent[0].cached, devio::Cached::No);
}

} // namespace
