// Axis response curves (0x80A4 and 0x80A3) on the feature rig: paged reads, the curve write's
// states as one table, packets sized by the device, and a device that announces 0 points per
// request.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/features/ifeature_80a3_legacy_axis_response_curve.h"
#include "devio/features/ifeature_80a4_axis_response_curve.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"
#include "support/feature_rig.h"

namespace {

using devio::IFeature80A4AxisResponseCurve;
using devio::testing::feature_rig;
using devio::testing::rig_call_row;
using devio::testing::rig_exchange;
using devio::testing::sync_text;
using CurvePoint = IFeature80A4AxisResponseCurve::CurvePoint;

// A device whose collections take the 17-byte packets of four points.
ombi::sim::device_description axis_curve_wide_device() {
    ombi::sim::device_description d = devio::testing::sim_description();
    // Four points take 1 count byte and 4 times 4 bytes of coordinates, 17 in all. With the 4
    // header bytes that makes 21, one more than a 20-byte report holds, hence the 64-byte length.
    d.report_lengths = {7, 20, 64};
    return d;
}

// Point i is (0x100 * i, i), so its number shows in the high byte of x and in the low byte of y,
// and swapped bytes or coordinates would be noticed. The casts lose nothing up to 256 points,
// where the last x is 0xFF00.
std::vector<CurvePoint> axis_curve_points(std::size_t n) {
    std::vector<CurvePoint> points;
    for (std::size_t i = 0; i < n; ++i)
        points.push_back(
            CurvePoint{static_cast<std::uint16_t>(0x100 * i), static_cast<std::uint16_t>(i)});
    return points;
}

// The packet of `points` from `first` on, as the rig's hex.
std::string axis_curve_packet(std::size_t first, std::size_t n) {
    // The longest piece, such as " 0A 00", is six characters and the terminator, so eight are
    // enough as long as each number prints as two digits. The masks below see to that for the
    // points.
    char pair[8];
    // The count leads the packet, followed by x and y of each point, high byte first. From point 8
    // with two points the text is "02 08 00 00 08 09 00 00 09".
    std::snprintf(pair, sizeof pair, "%02zX", n);
    std::string hex = pair;
    for (std::size_t i = first; i < first + n; ++i) {
        std::snprintf(pair, sizeof pair, " %02zX 00", i & 0xFF);
        hex += pair;
        std::snprintf(pair, sizeof pair, " 00 %02zX", i & 0xFF);
        hex += pair;
    }
    return hex;
}

// Prints the header and the points after a failure too, so that a row can check what a broken read
// left in the output.
std::string axis_curve_text(bool ok, const IFeature80A4AxisResponseCurve::CurvePoints& out) {
    std::string text = std::string(ok ? "ok" : "false") +
                       " header=" + std::to_string(out.curveHeader) + " points=";
    for (std::size_t i = 0; i < out.points.size(); ++i)
        text += (i ? "," : "") + std::to_string(out.points[i].x) + "/" +
                std::to_string(out.points[i].y);
    return text;
}

// A refused curve-write call sets no error of its own: its result alone is shown.
std::string axis_curve_flag(bool ok) {
    return ok ? "ok" : "refused";
}

// The rig comes first because both interfaces are fetched from it while the fixture is built.
// Either can come back null, so the tests assert the one they use before calling it.
struct AxisCurveRig : ::testing::Test {
    feature_rig rig{{0x80A4, 0x80A3}, ombi::platform::real_clock(), axis_curve_wide_device()};
    std::shared_ptr<IFeature80A4AxisResponseCurve> curve = rig.get<IFeature80A4AxisResponseCurve>();
    std::shared_ptr<devio::IFeature80A3LegacyAxisResponseCurve> legacy =
        rig.get<devio::IFeature80A3LegacyAxisResponseCurve>();
    // Shared by the rows of a test and not reset between them, so a row may show the header an
    // earlier one left.
    IFeature80A4AxisResponseCurve::CurvePoints out;

    std::string points(std::uint8_t axis, std::uint16_t start, std::uint8_t count) {
        // The count is split into pages of the device's read limit and the start moves on by the
        // points read. Seven points at a limit of 3 are asked as 0, 3 and 6 with counts 3, 3 and
        // 1, and the header kept is the last page's, 0xA3 or 163. When a page brings 2 points
        // instead of 3, its header is stored but its points are dropped, and the call fails.
        const bool ok = curve->GetCurvePoints(axis, start, count, &out);
        return axis_curve_text(ok, out);
    }
};

TEST_F(AxisCurveRig, Reads) {
    ASSERT_TRUE(curve);
    IFeature80A4AxisResponseCurve::AxisResponseCurveInfo info;
    IFeature80A4AxisResponseCurve::AxisCurveInfo axis;
    IFeature80A4AxisResponseCurve::CurveValue value;
    // A row gives its name, the exchanges expected in order (function, parameters, answer and,
    // optionally, a device error), the call and the text it must yield. The rows share one feature
    // object: the first reads the sizes, which is why the paged reads further down expect no
    // request to function 0.
    rig.run_calls(0x80A4,
                  {
                      {"info, read once",
                       {{0, "", "07 03 04"}},
                       [&] {
                           // The second byte is the read limit of 3 points and the third the write
                           // limit of 4. The page sizes of the later rows follow from the first of
                           // these.
                           const bool ok = curve->GetInfo(&info);
                           return sync_text(ok, {{"b0", info.infoByte0},
                                                 {"read", info.maxPointsPerRead},
                                                 {"write", info.maxPointsPerWrite}});
                       },
                       "ok b0=7 read=3 write=4"},
                      {"axis info",
                       {{1, "02", "01 00 10 00 20 05 01 00 02 00 09"}},
                       [&] {
                           // The eleven bytes are read as widths 1, 2, 2, 1, 2, 2 and 1,
                           // big-endian: 00 10 is 16 and 01 00 is 256.
                           const bool ok = curve->GetAxisInfo(2, &axis);
                           return sync_text(ok, {{"b0", axis.infoByte0},
                                                 {"w1", axis.infoWord1},
                                                 {"w3", axis.infoWord3},
                                                 {"b5", axis.infoByte5},
                                                 {"s6", static_cast<long long>(axis.infoSize6)},
                                                 {"s8", static_cast<long long>(axis.infoSize8)},
                                                 {"b10", axis.infoByte10}});
                       },
                       "ok b0=1 w1=16 w3=32 b5=5 s6=256 s8=512 b10=9"},
                      {"axis info without an output still asks",
                       {{1, "03", ""}},
                       [&] { return sync_text(curve->GetAxisInfo(3, nullptr)); },
                       "ok"},
                      {"seven points in pages of three",
                       {{2, "02 00 00 03", "A1 00 00 03 00 00 00 00 00 01 00 02 00 02 00 04"},
                        {2, "02 00 03 03", "A2 00 00 03 00 03 00 06 00 04 00 08 00 05 00 0A"},
                        {2, "02 00 06 01", "A3 00 00 01 00 06 00 0C"}},
                       [&] { return points(2, 0, 7); },
                       "ok header=163 points=0/0,1/2,2/4,3/6,4/8,5/10,6/12"},
                      {"a page with fewer points than asked keeps the earlier pages",
                       {{2, "01 01 00 03", "B1 00 00 03 00 01 00 01 00 02 00 02 00 03 00 03"},
                        {2, "01 01 03 03", "B2 00 00 02 00 04 00 04 00 05 00 05"}},
                       [&] { return points(1, 0x100, 6); },
                       "false header=178 points=1/1,2/2,3/3"},
                      {"a count of 0 asks nothing and empties the list",
                       {},
                       [&] { return points(1, 0, 0); },
                       "ok header=178 points="},
                      {"a failed page",
                       {{2, "01 00 00 03", "", 5}},
                       [&] {
                           // The fourth member of the exchange makes the device fail with 5, which
                           // reaches the caller as last error 49.
                           const bool ok = curve->GetCurvePoints(1, 0, 3, &out);
                           return sync_text(ok);
                       },
                       "fail err=49"},
                      {"curve value",
                       {{7, "01 12 34", "03 00 10 00 20"}},
                       [&] {
                           // The input travels high byte first as 12 34. The answer is one tag
                           // byte and two big-endian words, so 00 10 is 16 and 00 20 is 32.
                           const bool ok = curve->GetCurveValue(1, 0x1234, &value);
                           return sync_text(
                               ok,
                               {{"tag", value.valueTag}, {"a", value.valueA}, {"b", value.valueB}});
                       },
                       "ok tag=3 a=16 b=32"},
                      {"no output for the points",
                       {},
                       [&] { return sync_text(curve->GetCurvePoints(1, 0, 3, nullptr), {}); },
                       "fail err=0"},
                  });
}

// Every state of the curve write against every operation, in one walk.
TEST_F(AxisCurveRig, CurveWriteStates) {
    ASSERT_TRUE(curve);
    std::uint8_t status = 0;
    std::uint64_t value = 0;
    // The exchanges for 255 points: 63 packets of four cover 252 points, and a last packet of
    // three starts at point 252. The explicit template argument of min is needed because 4 and the
    // difference have different types.
    std::vector<rig_exchange> full;
    for (std::size_t first = 0; first < 255; first += 4)
        full.push_back({4, axis_curve_packet(first, std::min<std::size_t>(4, 255 - first)), ""});
    // The order of the rows is part of the test, since each starts in the state the previous one
    // left. Only the first write that sends points asks function 0 for the sizes; later ones reuse
    // them. A write may have 255 points but not 256, and a failed packet keeps the third from
    // being sent but leaves the write open, so the end after it still succeeds.
    const std::vector<rig_call_row> rows = {
        // No curve write open.
        {"end with none open",
         {},
         [&] { return axis_curve_flag(curve->EndWrite(&status, &value)); },
         "refused"},
        {"points with none open",
         {},
         [&] { return axis_curve_flag(curve->WritePoints(axis_curve_points(2))); },
         "refused"},
        {"reset with none open",
         {{6, "01", ""}},
         [&] { return axis_curve_flag(curve->ResetCurve(1)); },
         "ok"},
        {"begin opens",
         {{3, "02", ""}},
         [&] { return axis_curve_flag(curve->BeginWrite(2)); },
         "ok"},
        // Open.
        {"begin again", {}, [&] { return axis_curve_flag(curve->BeginWrite(3)); }, "refused"},
        {"ten points in packets of four, the first write reads the sizes",
         {{0, "", "00 03 04"},
          {4, axis_curve_packet(0, 4), ""},
          {4, axis_curve_packet(4, 4), ""},
          {4, axis_curve_packet(8, 2), ""}},
         [&] { return axis_curve_flag(curve->WritePoints(axis_curve_points(10))); },
         "ok"},
        {"no points sends nothing",
         {},
         [&] { return axis_curve_flag(curve->WritePoints({})); },
         "ok"},
        {"256 points",
         {},
         [&] { return axis_curve_flag(curve->WritePoints(axis_curve_points(256))); },
         "refused"},
        {"255 points", full,
         [&] { return axis_curve_flag(curve->WritePoints(axis_curve_points(255))); }, "ok"},
        {"a failed packet stops the points",
         {{4, axis_curve_packet(0, 4), ""}, {4, axis_curve_packet(4, 4), "", 5}},
         [&] { return sync_text(curve->WritePoints(axis_curve_points(10))); },
         "fail err=49"},
        {"end closes",
         {{5, "", "00 01 F4"}},
         [&] {
             // The first answer byte is the status and the next two the value: 01 F4 is 500.
             // Further down the same call is made with null for both outputs, which it accepts.
             const bool ok = curve->EndWrite(&status, &value);
             return sync_text(ok, {{"status", status}, {"value", static_cast<long long>(value)}});
         },
         "ok status=0 value=500"},
        {"end again",
         {},
         [&] { return axis_curve_flag(curve->EndWrite(nullptr, nullptr)); },
         "refused"},
        // A failed begin leaves the write open; reset closes it.
        {"a failed begin",
         {{3, "04", "", 5}},
         [&] { return sync_text(curve->BeginWrite(4)); },
         "fail err=49"},
        {"begin after a failed begin",
         {},
         [&] { return axis_curve_flag(curve->BeginWrite(4)); },
         "refused"},
        {"reset closes",
         {{6, "04", ""}},
         [&] { return axis_curve_flag(curve->ResetCurve(4)); },
         "ok"},
        {"points after the reset",
         {},
         [&] { return axis_curve_flag(curve->WritePoints(axis_curve_points(1))); },
         "refused"},
        {"begin after the reset",
         {{3, "05", ""}},
         [&] { return axis_curve_flag(curve->BeginWrite(5)); },
         "ok"},
        {"a failed end closes all the same",
         {{5, "", "", 5}},
         [&] { return sync_text(curve->EndWrite(nullptr, nullptr)); },
         "fail err=49"},
        {"end after the failed end",
         {},
         [&] { return axis_curve_flag(curve->EndWrite(nullptr, nullptr)); },
         "refused"},
    };
    rig.run_calls(0x80A4, rows);
}

// Packets of four points take 17 bytes: a device of 20-byte reports refuses them, as HID does.
TEST(AxisCurveNarrowDevice, LongPacketsExceedTheCollection) {
    // The rig's default device is used here in place of the wide one of the fixture.
    feature_rig rig({0x80A4});
    auto curve = rig.get<IFeature80A4AxisResponseCurve>();
    ASSERT_TRUE(curve);
    // A write must be open first, or the points would be refused for that reason and the size
    // would never be tested.
    rig.run_calls(
        0x80A4,
        {
            {"begin", {{3, "01", ""}}, [&] { return axis_curve_flag(curve->BeginWrite(1)); }, "ok"},
        });
    // Replaces the rig's script with a single answer for function 0. It announces four points per
    // write, so the four points below go into one packet that is too long.
    rig.model().clear_script(0x80A4);
    ombi::sim::script_entry info;
    info.function = 0;
    info.answer = {0x00, 0x03, 0x04};
    rig.model().script(0x80A4, info);
    // Forgets the begin request, so that the list examined below holds only what the write of the
    // points sent.
    rig.model().clear_requests();
    EXPECT_FALSE(curve->WritePoints(axis_curve_points(4)));
    EXPECT_EQ(devio::get_last_error().code(), devio::ErrorCode::WriteExceedsCollectionSize);
    // The request for the sizes may be in the list, so the loop looks for function 4 of this
    // feature alone: byte 2 is the feature index and the high half of byte 3 the function. The
    // length is tested first to keep both reads in range.
    for (const ombi::sim::report& r : rig.model().requests())
        EXPECT_FALSE(r.size() > 3 && r[2] == rig.index_of(0x80A4) && (r[3] >> 4) == 4)
            << "a packet reached the device";
}

// A device that announces 0 points per request: reading would ask for 0 points forever and
// writing would never place a point.
TEST(AxisCurveZeroSizes, AreRefusedBeforeSending) {
    feature_rig rig({0x80A4});
    auto curve = rig.get<IFeature80A4AxisResponseCurve>();
    ASSERT_TRUE(curve);
    IFeature80A4AxisResponseCurve::CurvePoints out;
    // The sizes are asked once, in the first row, and the zeros are remembered: the write fails
    // with the same error 56 without asking again. A count of 0 still succeeds since it needs no
    // page, and the begin goes out because it does not depend on the sizes.
    rig.run_calls(
        0x80A4,
        {
            {"reading",
             {{0, "", "00 00 00"}},
             [&] { return sync_text(curve->GetCurvePoints(1, 0, 5, &out)); },
             "fail err=56"},
            {"reading nothing is still fine",
             {},
             [&] { return sync_text(curve->GetCurvePoints(1, 0, 0, &out)); },
             "ok"},
            {"begin", {{3, "01", ""}}, [&] { return axis_curve_flag(curve->BeginWrite(1)); }, "ok"},
            {"writing",
             {},
             [&] { return sync_text(curve->WritePoints(axis_curve_points(3))); },
             "fail err=56"},
        });
}

TEST_F(AxisCurveRig, Legacy) {
    ASSERT_TRUE(legacy);
    // The outputs start at -1, which none of the scripted answers yields, so a value that was
    // never written would show in the text.
    int info = -1, w0 = -1, w2 = -1, b4 = -1, v = -1;
    char b5 = 0;
    devio::IFeature80A3LegacyAxisResponseCurve::LegacyCurveSettings s;
    devio::IFeature80A3LegacyAxisResponseCurve::LegacyCurveSettings set;
    set.settingA = 300;
    // 300 is 0x12C and does not fit the single byte the request has for it, so 0x2C is sent. The
    // whole request is the axis 01, then 2C, 02 and 03, then 01 for the flag.
    set.settingB = 2;
    set.settingC = 3;
    set.flag = true;
    rig.run_calls(
        0x80A3,
        {
            {"info",
             {{0, "", "04"}},
             [&] {
                 const bool ok = legacy->GetInfo(&info);
                 return sync_text(ok, {{"info", info}});
             },
             "ok info=4"},
            {"axis info",
             {{1, "01", "01 00 FF FF 07 41"}},
             [&] {
                 // The words are unsigned although the outputs are int: FF FF must give 65535 and
                 // not -1. The last byte comes back as a char and is shown as its number, 0x41
                 // being 65.
                 const bool ok = legacy->GetAxisInfo(1, &w0, &w2, &b4, &b5);
                 return sync_text(ok, {{"w0", w0}, {"w2", w2}, {"b4", b4}, {"b5", b5}});
             },
             "ok w0=256 w2=65535 b4=7 b5=65"},
            {"curve, the flag is bit 0",
             {{2, "02", "0A 14 1E 03"}},
             [&] {
                 // The three settings are single bytes here, 0A, 14 and 1E giving 10, 20 and 30.
                 // The flag byte 03 also has bit 1 set, which must not change the result of 1.
                 const bool ok = legacy->GetCurve(2, &s);
                 return sync_text(
                     ok, {{"a", s.settingA}, {"b", s.settingB}, {"c", s.settingC}, {"f", s.flag}});
             },
             "ok a=10 b=20 c=30 f=1"},
            {"set sends the low byte of each setting",
             {{3, "01 2C 02 03 01", ""}},
             [&] { return sync_text(legacy->SetCurve(1, set)); },
             "ok"},
            {"curve value",
             {{4, "01 80 00", "12 34"}},
             [&] {
                 // The input 0x8000 has its top bit set and must still go out as 80 00. The answer
                 // 12 34 is big-endian, 0x1234 or 4660.
                 const bool ok = legacy->GetCurveValue(1, 0x8000, &v);
                 return sync_text(ok, {{"value", v}});
             },
             "ok value=4660"},
            {"a refused read",
             {{2, "09", "", 2}},
             [&] { return sync_text(legacy->GetCurve(9, &s)); },
             "fail err=46"},
        });
}

} // namespace
