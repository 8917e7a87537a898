// The gesture flags (0x6010, 0x6012), the touch pad (0x6100) and the two sensor features
// (0x9001, 0x1A01) on a scripted device, where a payload's exact length matters: answers and
// reports shorter than their layouts, which no device report carries; the touch pad's set when
// the device cannot be marked configured; and the codecs' layouts on their own.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devio/event/producer.h"
#include "devio/features/feature_1a01_3d_sensor.h"
#include "devio/features/feature_6010_gestures.h"
#include "devio/features/feature_6012_gestures.h"
#include "devio/features/feature_6100_touch_pad_raw_xy.h"
#include "devio/features/feature_9001_test_pmw3816.h"
#include "devio/features/gesture_flags_codec.h"
#include "devio/features/sensor_3d_codec.h"
#include "devio/features/test_pmw3816_codec.h"
#include "devio/features/touch_pad_raw_xy_codec.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "support/feature_rig.h"
#include "support/feature_test_device.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::Byte;
using devio::testing::feature_test_device;
using devio::testing::rig_bytes;
using devio::testing::rig_hex;
using devio::testing::sync_text;
using Bytes = std::vector<Byte>;

// Builds hex text for rig_bytes by joining n copies of pair with single spaces: "07" and 3 give
// "07 07 07". A space goes in front of each copy but the first, and an n of zero gives an empty
// string.
std::string touch_class_repeat(const char* pair, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += std::string(i ? " " : "") + pair;
    return s;
}

// One synchronous call: the answer is scripted on the device, call runs the feature method and
// renders its result with its outputs, and expected is that whole text. The answer is a bare
// pointer, so a string built at run time must outlive the table, as b10 to b16 do.
struct touch_class_call_row {
    const char* name;
    const char* answer;
    std::function<std::string()> call;
    const char* expected;
};

// One scripted device serves the five features. Each row sets the device's answer and then makes
// one call, so a row does not depend on the one before it. Most rows come in pairs around a limit,
// one byte too few and then just enough, while the rest show which setters accept a short answer.
TEST(TouchSensorClassCalls, AnswersNoDeviceReportCarries) {
    auto device = std::make_shared<feature_test_device>();
    const auto v20 = devio::ProtocolVexil20;
    auto f6010 = std::make_shared<devio::Feature6010Gestures>(0x6010, 3, device, v20);
    auto f6012 = std::make_shared<devio::Feature6012Gestures>(0x6012, 4, device, v20);
    auto f6100 = std::make_shared<devio::Feature6100TouchPadRawXY>(0x6100, 5, device, v20);
    auto f9001 = std::make_shared<devio::Feature9001TestPMW3816>(0x9001, 6, device, v20);
    auto f1a01 = std::make_shared<devio::Feature1A013DSensor>(0x1A01, 7, device, v20);
    const std::string b10 = touch_class_repeat("07", 10);
    const std::string b11 = touch_class_repeat("07", 11);
    const std::string b15 = touch_class_repeat("07", 15);
    const std::string b16 = touch_class_repeat("07", 16);
    const auto flags8 = [&] {
        devio::IIFeature6010Gestures::Flags a{}, b{}, c{}, d{};
        // The first array starts as true so the text can tell an untouched output from a decoded
        // one. The refused three bytes leave a0=1 a1=1; the accepted 80 01 FF 00 decodes its first
        // byte to a0=1 a1=0.
        a.fill(true);
        const bool ok = f6010->GetGestureFlags(a, b, c, d);
        return sync_text(ok) + " a0=" + std::to_string(a[0]) + " a1=" + std::to_string(a[1]);
    };
    const auto flags4 = [&] {
        devio::IIFeature6012Gestures::Flags a{}, b{}, c{}, d{};
        a.fill(true);
        const bool ok = f6012->GetGestureFlags(a, b, c, d);
        return sync_text(ok) + " a0=" + std::to_string(a[0]) + " a1=" + std::to_string(a[1]);
    };
    const auto info = [&] {
        devio::IIFeature6100TouchPadRawXY::TouchPadInfo i;
        // A marker that must survive a refused answer. With 15 bytes w0 stays 9; with 16 bytes of
        // 07 it becomes 0x0707, which is 1799.
        i.word0 = 9;
        const bool ok = f6100->GetTouchPadInfo(&i);
        return sync_text(ok) + " w0=" + std::to_string(i.word0) +
               " b15=" + std::to_string(i.byte15);
    };
    const auto parameters = [&] {
        // Both outputs start at 9 so that a refused block shows it wrote neither. They are the
        // first and the last field of the layout, so an accepted block proves that decoding
        // reached both ends.
        std::uint8_t b = 9;
        std::uint16_t h = 9;
        // The five outputs in between are passed as null, so this call also requires GetParameters
        // to accept null for values the caller does not want. With eleven bytes of 07, b is 7 and
        // h is 0x0707, or 1799.
        const bool ok = f1a01->GetParameters(&b, nullptr, nullptr, nullptr, nullptr, nullptr, &h);
        return sync_text(ok) + " b=" + std::to_string(b) + " h=" + std::to_string(h);
    };
    // A short report carries 3 payload bytes; an answer is never shorter.
    const touch_class_call_row rows[] = {
        {"6010: three flag bytes", "80 01 FF", flags8, "fail err=2 a0=1 a1=1"},
        {"6010: four flag bytes", "80 01 FF 00", flags8, "ok a0=1 a1=0"},
        {"6010: a set answered short", "00 00 00",
         [&] { return sync_text(f6010->SetGestureFlags({})); }, "fail err=2"},
        {"6010: a set answered in four", "00 00 00 00",
         [&] { return sync_text(f6010->SetGestureFlags({})); }, "ok"},
        {"6012: three flag bytes", "08 01 0F", flags4, "fail err=2 a0=1 a1=1"},
        {"6012: a set answered short", "00 00 00",
         [&] { return sync_text(f6012->SetGestureFlags({})); }, "fail err=2"},
        {"6100: a description of 15", b15.c_str(), info, "fail err=2 w0=9 b15=0"},
        {"6100: a description of 16", b16.c_str(), info, "ok w0=1799 b15=7"},
        {"6100: a set's answer is not read", "00 00 00",
         [&] { return sync_text(f6100->SetRawReportStateNow(1)); }, "ok"},
        {"1A01: a parameter write answered short", b11.c_str(),
         [&] { return sync_text(f1a01->SetParameters(1, 2, 3, 4, 5, 6, 7, 8)); }, "fail err=2"},
        {"1A01: a block of 10 writes nothing", b10.c_str(), parameters, "fail err=2 b=9 h=9"},
        {"1A01: a block of 11", b11.c_str(), parameters, "ok b=7 h=1799"},
        {"1A01: a setting written, the answer not read", "00 00 00",
         [&] { return sync_text(f1a01->SetSetting(7)); }, "ok"},
        {"9001: a word set, the answer not read", "00 00 00",
         [&] { return sync_text(f9001->SetWord(1)); }, "ok"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The answer has to be in place before row.call() below, because the call returns its
        // result synchronously.
        device->answer_with_payload(rig_bytes(row.answer));
        // The call yields a std::string, so the comparison with the expected pointer is by
        // content.
        EXPECT_EQ(row.call(), row.expected);
    }
}

// A set first asks the device to be configured. When that fails, the call returns false, logs one
// line and puts nothing on the wire. The read afterwards succeeds on the same device and leaves
// the count of configuration attempts at one.
TEST(TouchSensorClassCalls, TheTouchPadsSetWithoutConfigurationSendsNothing) {
    auto device = std::make_shared<feature_test_device>();
    device->set_configured_result = false;
    auto pad = std::make_shared<devio::Feature6100TouchPadRawXY>(0x6100, 3, device,
                                                                 devio::ProtocolVexil20);
    devio::testing::xlog_line_capture log;
    EXPECT_FALSE(pad->SetRawReportStateNow(1));
    // Checked ahead of the read further down, so that it speaks for the refused set alone.
    EXPECT_TRUE(device->sent_data().empty());
    EXPECT_EQ(device->set_configured_calls.load(), 1);
    EXPECT_EQ(log.lines_containing("set_configured failed").size(), 1u);
    // Reads need no configured device.
    device->answer_with_payload({0x02, 0x00, 0x00});
    std::uint8_t state = 0;
    EXPECT_TRUE(pad->GetRawReportState(&state));
    EXPECT_EQ(state, 2);
    EXPECT_EQ(device->set_configured_calls.load(), 1);
}

// Subscribes to the four event types the features publish and records each callback as a short
// text. The first argument is enough to show that the payload was decoded; a frame is recorded by
// its size instead.
struct touch_class_listener : devio::Subscriber<devio::IIFeature6100TouchPadRawXY::Report>,
                              devio::Subscriber<devio::IIFeature9001TestPMW3816::Event>,
                              devio::Subscriber<devio::IIFeature1A013DSensor::RawXYZReport>,
                              devio::Subscriber<devio::IIFeature1A013DSensor::Notif1Report> {
    std::string heard;
    // Joins texts with "; ", so a report delivered twice, or to a second callback as well, shows
    // up as a longer string and fails the comparison rather than passing unnoticed.
    void add(const std::string& s) { heard += (heard.empty() ? "" : "; ") + s; }
    void onDualXYData(devio::IIFeature6100TouchPadRawXY::DualXYData d) override {
        add("xy " + std::to_string(d.x1));
    }
    void onModeChanged(std::uint32_t swid) override { add("mode " + std::to_string(swid)); }
    void OnTrackingReport(std::uint16_t w0, std::uint16_t, std::uint8_t, std::uint8_t, std::uint8_t,
                          std::uint8_t, std::uint16_t, std::uint16_t, std::uint8_t,
                          std::uint16_t) override {
        add("tracking " + std::to_string(w0));
    }
    void OnFrameCaptureReport(std::vector<std::uint8_t> data) override {
        add("frame n=" + std::to_string(data.size()));
    }
    void onRawXYZReport(std::int16_t x, std::int16_t, std::int16_t) override {
        add("xyz " + std::to_string(x));
    }
    void onNotif1(std::int16_t a, std::int16_t, std::int16_t) override {
        add("notif1 " + std::to_string(a));
    }
};

// T is named by the caller and F is deduced from the feature. The qualified call is required: the
// listener has four Subscriber bases, each with its own subscribe, and a plain l.subscribe would
// be ambiguous. The immediate executor matters because the test reads heard straight after each
// report, without waiting.
template <class T, class F>
void touch_class_subscribe(touch_class_listener& l, const std::shared_ptr<F>& f) {
    l.devio::Subscriber<T>::subscribe(f, devio::immediate_executor());
}

// One incoming message: id picks the feature, foreign picks the entry point, and an empty expected
// means no callback may run. The payload is an owned string because one row builds its text from
// temporaries, which a bare pointer would outlive.
struct touch_class_report_row {
    const char* name;
    int id;
    bool foreign; // another program's answer, else a notification
    int function;
    std::string payload;
    const char* expected;
};

// Feeds each payload straight into a feature and compares what the listener heard. A payload one
// byte short of its layout must reach no callback, even where the values themselves would fit:
// three 16-bit samples need 6 bytes, yet 7 are refused and 8 accepted.
TEST(TouchSensorClassReports, ExactLengths) {
    auto device = std::make_shared<feature_test_device>();
    const auto v20 = devio::ProtocolVexil20;
    auto f6100 = std::make_shared<devio::Feature6100TouchPadRawXY>(0x6100, 3, device, v20);
    auto f9001 = std::make_shared<devio::Feature9001TestPMW3816>(0x9001, 4, device, v20);
    auto f1a01 = std::make_shared<devio::Feature1A013DSensor>(0x1A01, 5, device, v20);
    touch_class_listener l;
    touch_class_subscribe<devio::IIFeature6100TouchPadRawXY::Report>(l, f6100);
    touch_class_subscribe<devio::IIFeature9001TestPMW3816::Event>(l, f9001);
    touch_class_subscribe<devio::IIFeature1A013DSensor::RawXYZReport>(l, f1a01);
    touch_class_subscribe<devio::IIFeature1A013DSensor::Notif1Report>(l, f1a01);
    const std::string b15 = touch_class_repeat("01", 15);
    const std::string b16 = touch_class_repeat("01", 16);
    const std::string b17 = touch_class_repeat("01", 17);
    const touch_class_report_row rows[] = {
        {"6100: touch points in 15", 0x6100, false, 0, b15, ""},
        {"6100: touch points in 16", 0x6100, false, 0, b16, "xy 257"},
        {"6100: another program's empty set", 0x6100, true, 2, "", "mode 2"},
        {"6100: another program's read", 0x6100, true, 1, b16, ""},
        {"9001: tracking in 15", 0x9001, false, 0, b15, ""},
        {"9001: tracking in 17, byte 12 clear", 0x9001, false, 0,
         "01 00 " + touch_class_repeat("00", 15), "tracking 1"},
        {"9001: a frame of 15", 0x9001, false, 1, b15, ""},
        {"9001: a frame of 17 passed whole", 0x9001, false, 1, b17, "frame n=17"},
        {"9001: another program's answer", 0x9001, true, 1, "", ""},
        {"1A01: raw samples in 7", 0x1A01, false, 0, "01 02 03 04 05 06 07", ""},
        {"1A01: raw samples in 8", 0x1A01, false, 0, "01 02 03 04 05 06 07 08", "xyz 258"},
        {"1A01: the second report in 7", 0x1A01, false, 1, "01 02 03 04 05 06 07", ""},
        {"1A01: the second report in 8", 0x1A01, false, 1, "01 02 03 04 05 06 07 08", "notif1 258"},
        {"1A01: another program's answer", 0x1A01, true, 1, b16, ""},
    };
    // Raw pointers, owned by the shared pointers above. A row with an id not listed here makes
    // at() throw, so a new feature needs an entry as well as a row.
    const std::map<int, devio::Feature*> by_id = {
        {0x6100, f6100.get()}, {0x9001, f9001.get()}, {0x1A01, f1a01.get()}};
    // Captures across the whole table, so the counts after the loop are totals. A further row that
    // logs one of these lines changes its count.
    devio::testing::xlog_line_capture log;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared for each row, because add() appends.
        l.heard.clear();
        devio::Feature* f = by_id.at(row.id);
        if (row.foreign)
            f->processUnexpectedResponse(row.function, 2, rig_bytes(row.payload));
        else
            f->processFeatureReport(row.function, rig_bytes(row.payload));
        EXPECT_EQ(l.heard, row.expected);
    }
    EXPECT_EQ(log.lines_containing("Feature9001TestPMW3816::Event::OnTrackingReport, invalid event "
                                   "packet size 15 bytes")
                  .size(),
              1u);
    EXPECT_EQ(log.lines_containing("Feature9001TestPMW3816::Event::OnFrameCaptureReport, invalid "
                                   "event packet size 15 bytes")
                  .size(),
              1u);
    // Three rows deliver another program's answer to function 1, one for each feature, and a
    // single line in this form is expected from them together.
    EXPECT_EQ(log.lines_containing("func=1, swid=0x2").size(), 1u);
    // Neither reports nor other programs' answers may make a feature send anything.
    EXPECT_TRUE(device->sent_data().empty());
}

// Gives the table one text form for decoders that return an optional: an empty result becomes
// "refused", otherwise print chooses the fields to show. The value is dereferenced only after the
// check.
template <class T, class Print>
std::string touch_codec_text(const std::optional<T>& v, Print print) {
    return v ? print(*v) : std::string("refused");
}

// One payload run through one decoder. All the decoders share the signature bytes to string, so a
// single table can cover codecs with different result types.
struct touch_codec_row {
    const char* name;
    std::function<std::string(const Bytes&)> decode;
    std::string payload;
    const char* expected;
};

// Calls the decoders directly, without device or feature, so a failure here points at a layout
// rather than at the call path. Field values are chosen so that a wrong offset, byte order or sign
// changes the text.
TEST(TouchSensorCodecs, MalformedAndEdgePayloads) {
    namespace gf = devio::gesture_flags;
    namespace tp = devio::touch_pad_raw_xy;
    namespace pm = devio::test_pmw3816;
    namespace s3 = devio::sensor_3d;
    // Writes flags in index order. Flag 0 is the highest bit of its group: 0x80 prints as 10000000
    // with eight flags a byte, and 0xF8 prints as 1000 with four, where the upper nibble is
    // ignored.
    const auto bits = [](const auto& flags) {
        std::string s;
        for (bool f : flags)
            s += f ? '1' : '0';
        return s;
    };
    const auto flags8 = [&](const Bytes& p) {
        return touch_codec_text(gf::decodeFlags<8>(p), [&](const auto& f) {
            return bits(f[0]) + " " + bits(f[1]) + " " + bits(f[2]) + " " + bits(f[3]);
        });
    };
    const auto flags4 = [&](const Bytes& p) {
        return touch_codec_text(gf::decodeFlags<4>(p), [&](const auto& f) {
            return bits(f[0]) + " " + bits(f[1]) + " " + bits(f[2]) + " " + bits(f[3]);
        });
    };
    // In the full row, bytes 0 and 1 (12 34) give 4660, byte 9 (03) gives 1 because just its
    // lowest bit counts, bytes 13 and 14 (AB CD) give 43981, and byte 15 (EE) gives 238.
    const auto info = [](const Bytes& p) {
        return touch_codec_text(tp::decodeInfo(p), [](const auto& i) {
            return std::to_string(i.word0) + "/" + std::to_string(i.byte9Bit0) + "/" +
                   std::to_string(i.word13) + "/" + std::to_string(i.byte15);
        });
    };
    const auto state = [](const Bytes& p) {
        return touch_codec_text(tp::decodeState(p), [](auto s) { return std::to_string(s); });
    };
    // The first point is read from bytes 2 to 5 and the second from bytes 9 to 12, with byte 8
    // between them. Byte 8 as 5A prints 5:0101: the high nibble, then bits 0 to 3 of A starting at
    // the lowest. For the second point, C0 00 and E0 00 lose their top two bits and become 0 and
    // -8192.
    const auto xy = [](const Bytes& p) {
        return touch_codec_text(tp::decodeDualXY(p), [](const auto& d) {
            return std::to_string(d.x1) + "," + std::to_string(d.y1) + " " + std::to_string(d.x2) +
                   "," + std::to_string(d.y2) + " " + std::to_string(d.byte8High) + ":" +
                   std::to_string(d.byte8Bit0) + std::to_string(d.byte8Bit1) +
                   std::to_string(d.byte8Bit2) + std::to_string(d.byte8Bit3);
        });
    };
    // The layout mixes byte orders: words 0 and 2 are low byte first, words 8 and 14 high byte
    // first. So 34 12 is 0x1234, or 4660, while 9A BC is 0x9ABC, or 39612.
    const auto tracking = [](const Bytes& p) {
        return touch_codec_text(pm::decodeTracking(p), [](const auto& t) {
            return std::to_string(t.word0) + "/" + std::to_string(t.word2) + "/" +
                   std::to_string(t.word8) + "/" + std::to_string(t.word14);
        });
    };
    // Shows why a tracking payload is refused, which decodeTracking's empty result does not tell.
    // Length and byte 12 are separate reasons; 80 in that byte is a set marker here, and 01 is
    // refused in the decoding rows, so it is not a single-bit test.
    const auto fault = [](const Bytes& p) {
        switch (pm::trackingFault(p)) {
        case pm::TrackingFault::none: return std::string("none");
        case pm::TrackingFault::tooShort: return std::string("too short");
        case pm::TrackingFault::markerSet: return std::string("marker set");
        }
        // Reached for a value outside the three enumerators; it then fails the row's comparison
        // instead of running off the end of the lambda.
        return std::string("?");
    };
    // The size is printed to show that the frame is not cut to its minimum: 15 bytes are refused,
    // but 20 come back as 20.
    const auto frame = [](const Bytes& p) {
        return touch_codec_text(pm::decodeFrameCapture(p),
                                [](const Bytes& f) { return std::to_string(f.size()); });
    };
    const auto value = [](const Bytes& p) {
        return touch_codec_text(pm::decodeValue(p), [](auto v) { return std::to_string(v); });
    };
    // The 11 bytes start with the single byte b, followed by the word c, and end with the word h,
    // high byte first: 02 gives 2, 03 04 gives 772 and 0B 0C gives 2828.
    const auto params = [](const Bytes& p) {
        return touch_codec_text(s3::decodeParameters(p), [](const auto& q) {
            return std::to_string(q.b) + "/" + std::to_string(q.c) + "/" + std::to_string(q.h);
        });
    };
    // Three signed words, high byte first: FF FE is -2, 00 10 is 16 and 80 00 is -32768. They fill
    // 6 bytes, but the decoder wants 8.
    const auto triple = [](const Bytes& p) {
        return touch_codec_text(s3::decodeTriple(p), [](const auto& t) {
            return std::to_string(t.first) + " " + std::to_string(t.second) + " " +
                   std::to_string(t.third);
        });
    };
    const std::string z = touch_class_repeat("00", 16);
    const touch_codec_row rows[] = {
        {"flags: none", flags8, "", "refused"},
        {"flags: three bytes", flags8, "80 01 FF", "refused"},
        {"flags: eight a byte", flags8, "80 01 FF 00", "10000000 00000001 11111111 00000000"},
        {"flags: a fifth byte not read", flags8, "80 01 FF 00 FF",
         "10000000 00000001 11111111 00000000"},
        {"flags: four a byte, high bits ignored", flags4, "F8 01 0F 00", "1000 0001 1111 0000"},
        {"info: 15 bytes", info, touch_class_repeat("FF", 15), "refused"},
        {"info: bit 0 of byte 9 and the last words", info,
         "12 34 00 00 00 00 00 00 00 03 FF FF 00 AB CD EE", "4660/1/43981/238"},
        {"state: none", state, "", "refused"},
        {"state: one byte", state, "FF", "255"},
        {"xy: 15 bytes", xy, touch_class_repeat("00", 15), "refused"},
        {"xy: -1 and 8191, then the dropped top bits", xy,
         "00 00 3F FF 1F FF 00 00 5A C0 00 E0 00 00 00 00", "-1,8191 0,-8192 5:0101"},
        {"tracking: 15 bytes", fault, touch_class_repeat("00", 15), "too short"},
        {"tracking: byte 12 set", fault, "00 00 00 00 00 00 00 00 00 00 00 00 80 00 00 00",
         "marker set"},
        {"tracking: byte 12 clear", fault, z, "none"},
        {"tracking: mixed byte orders", tracking, "34 12 78 56 01 02 03 04 9A BC DE F0 00 11 22 33",
         "4660/22136/39612/8755"},
        {"tracking: refused with byte 12 set", tracking,
         "34 12 78 56 01 02 03 04 9A BC DE F0 01 11 22 33", "refused"},
        {"frame: 15 bytes", frame, touch_class_repeat("00", 15), "refused"},
        {"frame: 20 bytes whole", frame, touch_class_repeat("00", 20), "20"},
        {"value: none", value, "", "refused"},
        {"parameters: 10 bytes", params, touch_class_repeat("00", 10), "refused"},
        {"parameters: 11 bytes", params, "02 03 04 05 06 07 08 09 0A 0B 0C", "2/772/2828"},
        {"three values: 7 bytes", triple, "FF FE 00 10 80 00 00", "refused"},
        {"three values: signed", triple, "FF FE 00 10 80 00 00 00", "-2 16 -32768"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.decode(rig_bytes(row.payload)), row.expected);
    }
}

// Checks the opposite direction: flags packed into bytes, and parameters laid out as the bytes to
// send.
TEST(TouchSensorCodecs, Encoders) {
    namespace gf = devio::gesture_flags;
    // Every byte unpacks and packs back: whole for eight flags, its low nibble for four.
    for (unsigned b = 0; b <= 0xFF; ++b) {
        const auto byte = static_cast<Byte>(b);
        EXPECT_EQ(gf::packFlags(gf::unpackFlags<8>(byte)), byte);
        EXPECT_EQ(gf::packFlags(gf::unpackFlags<4>(byte)), byte & 0x0F);
    }
    // The round trip above would also hold if both directions reversed the bits, so these two
    // lines pin the order: the first flag is bit 7 of eight and bit 3 of four.
    EXPECT_EQ(gf::packFlags<8>({true, false, false, false, false, false, false, false}), 0x80);
    EXPECT_EQ(gf::packFlags<4>({true, false, false, false}), 0x08);
    // The state is an int but travels as one byte, keeping the low eight bits: 0x1FF and -1 both
    // become FF.
    EXPECT_EQ(rig_hex(devio::touch_pad_raw_xy::stateParams(0x1FF)), "FF");
    EXPECT_EQ(rig_hex(devio::touch_pad_raw_xy::stateParams(-1)), "FF");
    EXPECT_EQ(rig_hex(devio::test_pmw3816::setWordParams(0x1234)), "12 34");
    // The leading 1 takes one byte and the block takes the next 11, in the order decodeParameters
    // reads them, for 12 bytes in total. The digits run upwards so that a swapped field or byte
    // order is visible.
    EXPECT_EQ(rig_hex(devio::sensor_3d::setParametersParams(
                  1, {2, 0x0304, 5, 6, 0x0708, 0x090A, 0x0B0C})),
              "01 02 03 04 05 06 07 08 09 0A 0B 0C");
    // Bit 13 is the sign and the two bits above it are dropped. So 0x1FFF is the largest value,
    // 8191, 0x2000 the smallest, -8192, and 0xFFFF equals 0x3FFF, which is -1.
    for (const auto& [word, value] : std::vector<std::pair<std::uint16_t, int>>{
             {0x3FFF, -1}, {0x1FFF, 8191}, {0xC000, 0}, {0x2000, -8192}, {0xFFFF, -1}})
        EXPECT_EQ(devio::touch_pad_raw_xy::signed14(word), value) << word;
}

} // namespace
