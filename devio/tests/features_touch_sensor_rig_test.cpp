// The gesture flags (0x6010, 0x6012), the touch pad's raw data (0x6100), the PMW3816 sensor
// test (0x9001) and the 3D sensor (0x1A01) on the feature rig: calls, reports and other
// programs' answers, from the byte examples of each feature.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "devio/features/ifeature_1a01_3d_sensor.h"
#include "devio/features/ifeature_6010_gestures.h"
#include "devio/features/ifeature_6012_gestures.h"
#include "devio/features/ifeature_6100_touch_pad_raw_xy.h"
#include "devio/features/ifeature_9001_test_pmw3816.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "support/feature_rig.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::testing::feature_rig;
using devio::testing::rig_heard;
using devio::testing::rig_hex;
using devio::testing::sync_text;

// A flag array as its bits, element 0 first ("10000000").
template <std::size_t N>
std::string touch_rig_bits(const std::array<bool, N>& flags) {
    std::string s;
    for (bool f : flags)
        s += f ? '1' : '0';
    return s;
}

// The inverse of touch_rig_bits: character i sets element i, so "1000" with N = 4 gives true,
// false, false, false. N decides how many characters are read, not the text's length, so the text
// must hold at least N characters. A character other than '1' counts as false.
template <std::size_t N>
std::array<bool, N> touch_rig_flags(const char* bits) {
    std::array<bool, N> flags{};
    for (std::size_t i = 0; i < N; ++i)
        flags[i] = bits[i] == '1';
    return flags;
}

// Reads the four arrays through either gesture feature and writes the result followed by the
// arrays in argument order. Feature::Flags must be a std::array of bool, because touch_rig_bits
// deduces the width from it: eight digits per array for 0x6010, four for 0x6012.
template <class Feature>
std::string touch_rig_get_flags(Feature& f) {
    // Marked beforehand, so that an array left alone shows.
    typename Feature::Flags a, b, c, d;
    // The arrays start uninitialized, so this fill also gives them a defined value to print when
    // the read fails; the failed row expects 11111111 four times for that reason.
    for (auto* arr : {&a, &b, &c, &d})
        arr->fill(true);
    // The call has to finish before the text is built. The operands of + have no fixed evaluation
    // order, so with the call inside the expression an array could be printed before it was
    // filled.
    const bool ok = f.GetGestureFlags(a, b, c, d);
    return sync_text(ok) + " " + touch_rig_bits(a) + " " + touch_rig_bits(b) + " " +
           touch_rig_bits(c) + " " + touch_rig_bits(d);
}

// Turns pad notifications into text that the event and foreign rows compare literally. A field
// left out here would go unchecked, so a new member of DualXYData needs a place in this text and
// in the expected strings.
struct touch_rig_pad_listener : devio::Subscriber<devio::IIFeature6100TouchPadRawXY::Report> {
    void onDualXYData(devio::IIFeature6100TouchPadRawXY::DualXYData d) override {
        // Byte 8 is written as its high half, a colon, then bits 0 to 3 in that order, so 0x5A
        // becomes 5:0101. Byte 15 is written as two halves, so 0xA5 becomes 10:5. The four extra
        // fields are joined by OR: the text says extra=0 just when all of them are zero.
        heard.add("xy w0=" + std::to_string(d.word0) + " p1=" + std::to_string(d.x1) + "," +
                  std::to_string(d.y1) + " b6=" + std::to_string(d.byte6) +
                  " b7=" + std::to_string(d.byte7) + " b8=" + std::to_string(d.byte8High) + ":" +
                  std::to_string(d.byte8Bit0) + std::to_string(d.byte8Bit1) +
                  std::to_string(d.byte8Bit2) + std::to_string(d.byte8Bit3) +
                  " p2=" + std::to_string(d.x2) + "," + std::to_string(d.y2) +
                  " b13=" + std::to_string(d.byte13) + " b14=" + std::to_string(d.byte14) +
                  " b15=" + std::to_string(d.byte15High) + ":" + std::to_string(d.byte15Low) +
                  " extra=" + std::to_string(d.extra1a | d.extra1b | d.extra2a | d.extra2b));
    }
    // The text carries the id of the program that made the set and nothing of the bytes it sent,
    // since the handler receives no more than that.
    void onModeChanged(std::uint32_t swid) override {
        heard.add("mode swid=" + std::to_string(swid));
    }
    // The tests empty this through take() after a row, so text from one row must not remain for
    // the next.
    rig_heard heard;
};

// Subscribers of the two gesture-flag features, which never produce: the subscription itself
// is what a caller may rely on.
struct touch_rig_flags_listener : devio::Subscriber<devio::IIFeature6010Gestures::Report>,
                                  devio::Subscriber<devio::IIFeature6012Gestures::Report> {};

// Runs the same helpers over two widths of one layout: four bytes on the wire, one per array,
// holding eight flags each for 0x6010 and four each for 0x6012.
TEST(TouchFeaturesOnRig, GestureFlagsBothWidths) {
    // Declared before the rig and therefore destroyed after it, so the listener outlives the
    // features it is subscribed to.
    touch_rig_flags_listener listener;
    feature_rig rig({0x6010, 0x6012});
    auto g8 = rig.get<devio::IFeature6010Gestures>();
    auto g4 = rig.get<devio::IFeature6012Gestures>();
    // The rows dereference both pointers, so the test must stop here if the rig could not supply
    // one of the features.
    ASSERT_TRUE(g8 && g4);
    // The base has to be named because both Subscriber bases bring a subscribe, and the plain name
    // would be ambiguous.
    listener.devio::Subscriber<devio::IIFeature6010Gestures::Report>::subscribe(
        g8, devio::immediate_executor());
    listener.devio::Subscriber<devio::IIFeature6012Gestures::Report>::subscribe(
        g4, devio::immediate_executor());
    // A row holds its name, the expected exchanges, the call and the expected text. An exchange is
    // the function, the request bytes, the answer bytes and, for a refusal, the device's error
    // code. Code 4 appears as err=48 and code 2 as err=46, an offset of 44. 0xA5 reads the same
    // from both ends, so the bit order is settled by the rows for 0x80 and 0x01.
    rig.run_calls(
        0x6010, {
                    {"four bytes of eight flags",
                     {{0, "00", "80 01 FF 00"}},
                     [&] { return touch_rig_get_flags(*g8); },
                     "ok 10000000 00000001 11111111 00000000"},
                    {"a failed read leaves the arrays",
                     {{0, "00", "", 4}},
                     [&] { return touch_rig_get_flags(*g8); },
                     "fail err=48 11111111 11111111 11111111 11111111"},
                    {"element 0 is bit 7",
                     {{1, "80", "00 00 00 00"}},
                     [&] { return sync_text(g8->SetGestureFlags(touch_rig_flags<8>("10000000"))); },
                     "ok"},
                    {"element 7 is bit 0",
                     {{1, "01", "00 00 00 00"}},
                     [&] { return sync_text(g8->SetGestureFlags(touch_rig_flags<8>("00000001"))); },
                     "ok"},
                    {"a refused set",
                     {{1, "A5", "", 2}},
                     [&] { return sync_text(g8->SetGestureFlags(touch_rig_flags<8>("10100101"))); },
                     "fail err=46"},
                });
    // The four flags sit in the low half of a byte with element 0 at bit 3. 0xF8 therefore reads
    // as 1000, its upper four bits being dropped, and setting 1000 sends 08. A set leaves the
    // upper bits zero, so all four flags give 0F and not FF.
    rig.run_calls(0x6012,
                  {
                      {"four bytes of four flags, the high bits ignored",
                       {{0, "00", "F8 01 0F 00"}},
                       [&] { return touch_rig_get_flags(*g4); },
                       "ok 1000 0001 1111 0000"},
                      {"element 0 is bit 3",
                       {{1, "08", "00 00 00 00"}},
                       [&] { return sync_text(g4->SetGestureFlags(touch_rig_flags<4>("1000"))); },
                       "ok"},
                      {"all four, the high bits clear",
                       {{1, "0F", "00 00 00 00"}},
                       [&] { return sync_text(g4->SetGestureFlags(touch_rig_flags<4>("1111"))); },
                       "ok"},
                  });
    // Neither feature reads a report: the subscription holds and nothing happens.
    rig.run_events(0x6010, {{"a report", 0, "80 01 FF 00", ""}}, [] { return std::string(); });
    rig.run_events(0x6012, {{"a report", 1, "0F", ""}}, [] { return std::string(); });
}

// Takes one feature through three sources in turn: the test's own calls, reports from the device,
// and answers meant for other programs. The same listener serves the last two, so each table
// starts from an empty record.
TEST(TouchFeaturesOnRig, TouchPadCallsReportsAndForeignSets) {
    devio::testing::xlog_line_capture log;
    touch_rig_pad_listener events;
    feature_rig rig({0x6100});
    auto pad = rig.get<devio::IFeature6100TouchPadRawXY>();
    ASSERT_TRUE(pad);
    // This listener has a single Subscriber base, so subscribe needs no qualification here.
    events.subscribe(pad, devio::immediate_executor());
    // Makes a new record per call, so a row cannot pass on values left by the one before. Words
    // are read high byte first: 01 02 gives 258 and 0D 0E gives 3342. Of byte 9 just bit 0 is
    // printed, and bytes 10 and 11 (AA BB) appear in no field.
    const auto info_text = [&] {
        devio::IIFeature6100TouchPadRawXY::TouchPadInfo i;
        const bool ok = pad->GetTouchPadInfo(&i);
        return sync_text(ok, {{"w0", i.word0},
                              {"w2", i.word2},
                              {"b4", i.byte4},
                              {"b5", i.byte5},
                              {"b6", i.byte6},
                              {"b7", i.byte7},
                              {"b8", i.byte8},
                              {"b9", i.byte9Bit0},
                              {"b12", i.byte12},
                              {"w13", i.word13},
                              {"b15", i.byte15}});
    };
    // Outputs may be null: the request still goes out and the call still succeeds, which is why
    // those rows list an exchange. The set takes a wider number but sends its low byte, so 0x101
    // travels as 01.
    rig.run_calls(0x6100,
                  {
                      {"the pad's description",
                       {{0, "", "01 02 03 04 05 06 07 08 09 FF AA BB 0C 0D 0E 0F"}},
                       info_text,
                       "ok w0=258 w2=772 b4=5 b5=6 b6=7 b7=8 b8=9 b9=1 b12=12 w13=3342 b15=15"},
                      {"bit 0 of byte 9 alone",
                       {{0, "", "00 00 00 00 00 00 00 00 00 FE 00 00 00 00 00 00"}},
                       info_text,
                       "ok w0=0 w2=0 b4=0 b5=0 b6=0 b7=0 b8=0 b9=0 b12=0 w13=0 b15=0"},
                      {"no record to fill still asks",
                       {{0, "", "01 02 03 04 05 06 07 08 09 FF AA BB 0C 0D 0E 0F"}},
                       [&] { return sync_text(pad->GetTouchPadInfo(nullptr)); },
                       "ok"},
                      {"the state",
                       {{1, "", "03"}},
                       [&] {
                           // Starts at a value other than the expected 3, so a call that reported
                           // success without writing would show.
                           std::uint8_t s = 0;
                           // Kept apart from the next line because function arguments have no
                           // fixed order: s could otherwise be copied into the field list before
                           // the call wrote it.
                           const bool ok = pad->GetRawReportState(&s);
                           return sync_text(ok, {{"state", s}});
                       },
                       "ok state=3"},
                      {"the state without an output",
                       {{1, "", "03"}},
                       [&] { return sync_text(pad->GetRawReportState(nullptr)); },
                       "ok"},
                      {"a set sends the low byte",
                       {{2, "01", "00"}},
                       [&] { return sync_text(pad->SetRawReportStateNow(0x101)); },
                       "ok"},
                      {"a refused set",
                       {{2, "01", "", 3}},
                       [&] { return sync_text(pad->SetRawReportStateNow(1)); },
                       "fail err=47"},
                  });
    // Coordinates are 14-bit two's complement, high byte first: 3F FF is -1, 1F FF is 8191 and 20
    // 00 is -8192. The top two bits do not enter the value, so C0 00 reads as 0. The second row
    // arrives as report 7 and is decoded like report 0, which shows that the report number is not
    // looked at.
    rig.run_events(
        0x6100,
        {
            {"coordinates -1 and 8191", 0, "00 01 3F FF 1F FF 10 20 5A C0 00 3F FF 30 40 A5",
             "xy w0=1 p1=-1,8191 b6=16 b7=32 b8=5:0101 p2=0,-1 b13=48 b14=64 b15=10:5 extra=0"},
            {"any report number", 7, "FF FF 20 00 00 00 FF FF 0F 00 00 00 00 00 00 00",
             "xy w0=65535 p1=-8192,0 b6=255 b7=255 b8=0:1111 p2=0,0 b13=0 b14=0 b15=0:0 extra=0"},
        },
        [&] { return events.heard.take(); });
    // A row gives the function, the other program's id, the answer bytes and the expected text.
    // Function 2 is the set, the same number SetRawReportStateNow uses above, and it alone tells
    // the listener of a change; the two reads change nothing on the device and stay silent.
    rig.run_foreign(0x6100,
                    {
                        {"another program's set", 2, 2, "07 08", "mode swid=2"},
                        {"another program's description read", 0, 2, "01 02", ""},
                        {"another program's state read", 1, 3, "01", ""},
                    },
                    [&] { return events.heard.take(); });
}

// One listener for both sensor features, each test subscribing the bases it needs. It overrides no
// handler for Notif2Report, so nothing from that subscription can reach the text.
struct touch_rig_sensor_listener : devio::Subscriber<devio::IIFeature9001TestPMW3816::Event>,
                                   devio::Subscriber<devio::IIFeature1A013DSensor::RawXYZReport>,
                                   devio::Subscriber<devio::IIFeature1A013DSensor::Notif1Report>,
                                   devio::Subscriber<devio::IIFeature1A013DSensor::Notif2Report> {
    // Words and b13 are printed in hex, so they can be compared with the payload bytes by eye; b4
    // to b7 are decimal.
    void OnTrackingReport(std::uint16_t w0, std::uint16_t w2, std::uint8_t b4, std::uint8_t b5,
                          std::uint8_t b6, std::uint8_t b7, std::uint16_t w8, std::uint16_t w10,
                          std::uint8_t b13, std::uint16_t w14) override {
        // The longest text is 52 characters with each byte at 255, so 120 leaves room for the
        // terminator. A longer format must still fit, since snprintf cuts the rest off without a
        // sign in the text.
        char text[120];
        std::snprintf(text, sizeof text, "tracking %04X %04X %u %u %u %u %04X %04X %02X %04X", w0,
                      w2, b4, b5, b6, b7, w8, w10, b13, w14);
        heard.add(text);
    }
    // Prints the bytes as they arrive, with no field taken apart, so the row also shows that none
    // was dropped or moved.
    void OnFrameCaptureReport(std::vector<std::uint8_t> data) override {
        heard.add("frame " + rig_hex(data));
    }
    // The values are signed 16-bit, so a sample with its top bit set has to come out negative: FF
    // FE is -2.
    void onRawXYZReport(std::int16_t x, std::int16_t y, std::int16_t z) override {
        heard.add("xyz " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z));
    }
    void onNotif1(std::int16_t a, std::int16_t b, std::int16_t c) override {
        heard.add("notif1 " + std::to_string(a) + " " + std::to_string(b) + " " +
                  std::to_string(c));
    }
    // Shared by all the handlers above, so a report that reached the wrong handler would show by
    // its leading word.
    rig_heard heard;
};

// Besides calls and reports this test checks the log, where the feature tells of a rejected
// tracking report and of other programs' answers.
TEST(SensorFeaturesOnRig, SensorTestCallsReportsAndForeignAnswers) {
    // The capture must exist before the first report, because the counts below cover the lines
    // logged since this point.
    devio::testing::xlog_line_capture log;
    touch_rig_sensor_listener events;
    feature_rig rig({0x9001});
    auto test = rig.get<devio::IFeature9001TestPMW3816>();
    ASSERT_TRUE(test);
    events.devio::Subscriber<devio::IIFeature9001TestPMW3816::Event>::subscribe(
        test, devio::immediate_executor());
    // Requests carry their arguments in order, a selector first and then its value, and SetWord
    // sends 0x1234 as 12 34. Commands 2, 3, 5 and 6 have empty requests, so the function number is
    // all that tells them apart.
    rig.run_calls(
        0x9001,
        {
            {"a value by its selector",
             {{0, "05", "2A"}},
             [&] {
                 std::uint8_t v = 0;
                 const bool ok = test->GetValue(5, &v);
                 return sync_text(ok, {{"value", v}});
             },
             "ok value=42"},
            {"a value without an output",
             {{0, "05", "2A"}},
             [&] { return sync_text(test->GetValue(5, nullptr)); },
             "ok"},
            {"a refused read",
             {{0, "09", "", 2}},
             [&] {
                 // The 77 does not appear in the expected text: on failure sync_text writes the
                 // error and leaves the fields out.
                 std::uint8_t v = 77;
                 const bool ok = test->GetValue(9, &v);
                 return sync_text(ok, {{"value", v}});
             },
             "fail err=46"},
            {"a value set",
             {{1, "03 04", "00"}},
             [&] { return sync_text(test->SetValue(3, 4)); },
             "ok"},
            {"command 2", {{2, "", "00"}}, [&] { return sync_text(test->Command2()); }, "ok"},
            {"command 3", {{3, "", "00"}}, [&] { return sync_text(test->Command3()); }, "ok"},
            {"a word high byte first",
             {{4, "12 34", "00"}},
             [&] { return sync_text(test->SetWord(0x1234)); },
             "ok"},
            {"command 5", {{5, "", "00"}}, [&] { return sync_text(test->Command5()); }, "ok"},
            {"command 6 refused",
             {{6, "", "", 5}},
             [&] { return sync_text(test->Command6()); },
             "fail err=49"},
        });
    // The first two words come low byte first (34 12 is 0x1234), the later ones high byte first
    // (9A BC is 0x9ABC). Byte 12 must be 0 or the tracking report is dropped, as the second row
    // shows with 01. Report 1 hands over all 16 bytes, and report 2 produces nothing.
    rig.run_events(
        0x9001,
        {
            {"a tracking report, two byte orders", 0,
             "34 12 78 56 01 02 03 04 9A BC DE F0 00 11 22 33",
             "tracking 1234 5678 1 2 3 4 9ABC DEF0 11 2233"},
            {"byte 12 set", 0, "34 12 78 56 01 02 03 04 9A BC DE F0 01 11 22 33", ""},
            {"a frame capture whole", 1, "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F",
             "frame 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"},
            {"another report", 2, "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F", ""},
        },
        [&] { return events.heard.take(); });
    // Exactly one line, because one row above has a nonzero byte 12; a tracking report that passes
    // must not log this. Another such row would raise the count.
    EXPECT_EQ(log.lines_containing("Feature9001TestPMW3816::Event::OnTrackingReport, expected "
                                   "event packet at byte offset 12 to be 0")
                  .size(),
              1u);
    // Neither answer reaches the listener. The ids 3 and 0xC are looked for in the log just below.
    rig.run_foreign(0x9001,
                    {
                        {"another program's read", 0, 3, "2A", ""},
                        {"another program's word", 4, 0xC, "00", ""},
                    },
                    [&] { return events.heard.take(); });
    // The one feature here that tells another program's answers in its log.
    EXPECT_EQ(log.lines_containing("func=0, swid=0x3").size(), 1u);
    // The log writes the id in lower-case hex, so 0xC has to be searched for as 0xc.
    EXPECT_EQ(log.lines_containing("func=4, swid=0xc").size(), 1u);
}

// Checks the parameter block in both directions, the single values, and the reports, each kind of
// which has its own subscription.
TEST(SensorFeaturesOnRig, ThreeDSensorCallsAndReports) {
    touch_rig_sensor_listener events;
    feature_rig rig({0x1A01});
    auto sensor = rig.get<devio::IFeature1A013DSensor>();
    ASSERT_TRUE(sensor);
    events.devio::Subscriber<devio::IIFeature1A013DSensor::RawXYZReport>::subscribe(
        sensor, devio::immediate_executor());
    events.devio::Subscriber<devio::IIFeature1A013DSensor::Notif1Report>::subscribe(
        sensor, devio::immediate_executor());
    events.devio::Subscriber<devio::IIFeature1A013DSensor::Notif2Report>::subscribe(
        sensor, devio::immediate_executor());
    // With every set, all seven outputs are passed; otherwise just b, e and g, the rest being
    // null. ok_text starts with "ok ", and substr(3) cuts those three characters off because the
    // real result is already in front.
    const auto parameters = [&](bool every) {
        // Zeros here are what a skipped output or a failed read must still show, as no expected
        // value in the successful full read is 0.
        std::uint8_t b = 0, d = 0, e = 0;
        std::uint16_t c = 0, f = 0, g = 0, h = 0;
        const bool ok = every
                            ? sensor->GetParameters(&b, &c, &d, &e, &f, &g, &h)
                            : sensor->GetParameters(&b, nullptr, nullptr, &e, nullptr, &g, nullptr);
        // The fields whatever the result, so that a failed read shows what it left.
        return sync_text(ok) + " " +
               devio::testing::ok_text(
                   {{"b", b}, {"c", c}, {"d", d}, {"e", e}, {"f", f}, {"g", g}, {"h", h}})
                   .substr(3);
    };
    // The block written is 12 bytes: four single bytes and four words. The block read is 11,
    // without the first byte of the write, so b=2 matches the second argument. 03 04 is 772 and 07
    // 08 is 1800. SetSetting ignores what the answer holds: FF FF still counts as success.
    rig.run_calls(0x1A01, {
                              {"the block goes out in its order",
                               {{0, "01 02 03 04 05 06 07 08 09 0A 0B 0C", "00"}},
                               [&] {
                                   // The arguments are chosen so that the bytes count from 01 to
                                   // 0C; two fields swapped or a word sent low byte first would
                                   // break the sequence.
                                   return sync_text(sensor->SetParameters(1, 2, 0x0304, 5, 6,
                                                                          0x0708, 0x090A, 0x0B0C));
                               },
                               "ok"},
                              {"the block read back",
                               {{1, "00", "02 03 04 05 06 07 08 09 0A 0B 0C"}},
                               [&] { return parameters(true); },
                               "ok b=2 c=772 d=5 e=6 f=1800 g=2314 h=2828"},
                              {"only the outputs given",
                               {{1, "00", "02 03 04 05 06 07 08 09 0A 0B 0C"}},
                               [&] { return parameters(false); },
                               "ok b=2 c=0 d=0 e=6 f=0 g=2314 h=0"},
                              {"a refused read writes nothing",
                               {{1, "00", "", 4}},
                               [&] { return parameters(true); },
                               "fail err=48 b=0 c=0 d=0 e=0 f=0 g=0 h=0"},
                              {"the setting",
                               {{2, "00", "09"}},
                               [&] {
                                   std::uint8_t v = 0;
                                   const bool ok = sensor->GetSetting(&v);
                                   return sync_text(ok, {{"setting", v}});
                               },
                               "ok setting=9"},
                              {"the setting written, whatever the answer",
                               {{3, "07", "FF FF"}},
                               [&] { return sync_text(sensor->SetSetting(7)); },
                               "ok"},
                              {"the value without an output",
                               {{4, "00", "01"}},
                               [&] { return sync_text(sensor->GetValue(nullptr)); },
                               "ok"},
                              {"the value",
                               {{4, "00", "81"}},
                               [&] {
                                   // The byte is unsigned, so 0x81 reads as 129 and not as a
                                   // negative number.
                                   std::uint8_t v = 0;
                                   const bool ok = sensor->GetValue(&v);
                                   return sync_text(ok, {{"value", v}});
                               },
                               "ok value=129"},
                          });
    // Words are signed and high byte first: 80 00 is -32768 and 7F FF is 32767, the two ends of
    // the range. The samples take six bytes, and what follows them is ignored.
    rig.run_events(0x1A01,
                   {
                       {"raw samples", 0, "FF FE 00 10 80 00 00 00", "xyz -2 16 -32768"},
                       {"the second report", 1, "7F FF 00 01 FF FF", "notif1 32767 1 -1"},
                       {"a third report produces nothing", 2, "FF FE 00 10 80 00 00 00", ""},
                   },
                   [&] { return events.heard.take(); });
}

} // namespace
