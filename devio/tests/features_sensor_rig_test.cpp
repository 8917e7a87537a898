// Adjustable dpi (0x2201), pointer scaling (0x2205), angle snapping (0x2230), surface tuning
// (0x2240), hybrid tracking (0x2400) and activity tracking (0x2250) on the feature rig: calls,
// reports and other programs' answers; the dpi set's layout by the version discovery gave.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devio/features/ifeature_2201_adjustable_dpi.h"
#include "devio/features/ifeature_2205_pointer_motion_scaling.h"
#include "devio/features/ifeature_2230_angle_snapping.h"
#include "devio/features/ifeature_2240_surface_tuning.h"
#include "devio/features/ifeature_2250_activity_tracking.h"
#include "devio/features/ifeature_2400_hybrid_tracking.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "ombi/platform/clock.h"
#include "support/feature_rig.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::Byte;
using devio::testing::feature_rig;
using devio::testing::rig_heard;
using devio::testing::rig_hex;
using devio::testing::sync_text;

// Turns a list call into one line of text for a row to compare. The list answer is the sensor's
// echo followed by big-endian words up to a zero word. E0 32 gives a step of 50, while E1 00 is
// the value 57600. A wrong echo leaves no values, but a list without its end keeps those already
// read and still fails.
std::string sensor_rig_list(devio::IFeature2201AdjustableDPI& dpi, std::int32_t index) {
    // The list and the step start with values no row expects, so leftovers would show in the text.
    // After the wrong echo the step reads 0 and the list is empty: the call clears both even
    // though it fails.
    std::vector<std::uint16_t> values = {1};
    std::int32_t step = -1;
    const bool ok = dpi.GetSensorDPIList(values, step, index);
    std::string text = sync_text(ok) + " step=" + std::to_string(step) + " values=";
    for (std::uint16_t v : values)
        text += std::to_string(v) + ",";
    return text;
}

// Whether the wire since `clear_requests` holds a request to the root (index 0).
bool sensor_rig_asked_root(feature_rig& rig) {
    for (const auto& r : rig.model().requests()) {
        // Byte 2 of a request is the feature index, and 0 is the root's. The length is tested
        // first, so a shorter entry is skipped and not read out of bounds.
        if (r.size() >= 4 && r[2] == 0)
            return true;
    }
    return false;
}

// A row holds a label, the exchanges expected on the wire, the call and its result as text. An
// exchange is function, request bytes, answer bytes and, if given, an error: 2 comes out as err=46
// and 5 as err=49. The in-range set reads the list with function 1 and then sends function 3 with
// the clamped value: for a list from 400 to 8000, 100 becomes 400 and 12000 becomes 8000.
TEST(AdjustableDpiOnRig, ReadsAndVersionTwoSets) {
    // The last argument gives the feature's version, here 2, which makes a set carry the level as
    // a fourth byte. The level is cut to its low byte: 0x103 is sent as 03.
    feature_rig rig({0x2201}, ombi::platform::real_clock(), std::vector<std::uint8_t>{2});
    auto dpi = rig.get<devio::IFeature2201AdjustableDPI>();
    ASSERT_TRUE(dpi);
    // The list and the default are asked with Cached::Yes: every row asks another index.
    rig.run_calls(
        0x2201,
        {
            {"count",
             {{0, "", "02"}},
             [&] {
                 std::int32_t n = 0;
                 // The call has its own statement because its output is read in the next one.
                 // Within a single argument list the order of evaluation would not be certain.
                 const bool ok = dpi->GetSensorCount(n);
                 return sync_text(ok, {{"count", n}});
             },
             "ok count=2"},
            {"a list with a step",
             {{1, "00", "00 00 C8 E0 32 0F A0 00 00"}},
             [&] { return sensor_rig_list(*dpi, 0); },
             "ok step=50 values=200,4000,"},
            {"another sensor's echo",
             {{1, "01", "00 00 C8 E0 32 0F A0 00 00"}},
             [&] { return sensor_rig_list(*dpi, 1); },
             "fail err=56 step=0 values="},
            // Offset 15 of the 16 bytes is a lone byte; what was read stays. E1 00 is a dpi.
            {"seven entries without an end",
             {{1, "02", "02 00 64 00 C8 01 2C 01 90 E0 0A 02 58 E1 00"}},
             [&] { return sensor_rig_list(*dpi, 2); },
             "fail err=56 step=10 values=100,200,300,400,600,57600,"},
            {"current dpi",
             {{2, "00", "00 03 20 06 40"}},
             [&] {
                 std::uint16_t v = 1;
                 // The answer holds the echo, the current dpi and the default dpi. 03 20 is 800,
                 // the current value, and the 06 40 after it is not used here.
                 const bool ok = dpi->GetSensorDPI(v, 0);
                 return sync_text(ok, {{"dpi", v}});
             },
             "ok dpi=800"},
            {"default dpi",
             {{2, "03", "03 00 00 06 40"}},
             [&] {
                 std::uint16_t v = 1;
                 // Uses the same function 2 but takes the second word, so 06 40 gives 1600 while
                 // the current value in this answer is 0.
                 const bool ok = dpi->GetDefaultDPI(v, 3);
                 return sync_text(ok, {{"default", v}});
             },
             "ok default=1600"},
            {"a set carries the level from version 2 on",
             {{3, "00 06 40 03", ""}},
             [&] { return sync_text(dpi->SetSensorDPI(1600, 0, 0x103)); },
             "ok"},
            // Its low byte would set sensor 44.
            {"index 300 is refused",
             {},
             [&] { return sync_text(dpi->SetSensorDPI(1600, 300, 0)); },
             "fail err=46"},
            {"in range: below the first value",
             {{1, "04", "04 01 90 1F 40 00 00"}, {3, "04 01 90 07", ""}},
             [&] { return sync_text(dpi->SetSensorDPIInRange(100, 4, 7)); },
             "ok"},
            {"in range: above the last value",
             {{1, "05", "05 01 90 1F 40 00 00"}, {3, "05 1F 40 07", ""}},
             [&] { return sync_text(dpi->SetSensorDPIInRange(12000, 5, 7)); },
             "ok"},
            {"in range: within, not snapped",
             {{1, "06", "06 01 90 E0 32 1F 40 00 00"}, {3, "06 04 D2 07", ""}},
             [&] { return sync_text(dpi->SetSensorDPIInRange(1234, 6, 7)); },
             "ok"},
            {"in range: a list without values sets nothing",
             {{1, "07", "07 00 00"}},
             [&] { return sync_text(dpi->SetSensorDPIInRange(1234, 7, 7)); },
             "fail err=56"},
            {"in range: a failed list sets nothing",
             {{1, "08", "", 2}},
             [&] { return sync_text(dpi->SetSensorDPIInRange(1234, 8, 7)); },
             "fail err=46"},
        });
    // Discovery gave the version: the set asks the root nothing.
    rig.model().clear_requests();
    // The entry names just the function, since this part is about which feature is asked and not
    // about the bytes of the set.
    ombi::sim::script_entry any;
    any.function = 3;
    rig.model().script(0x2201, any);
    EXPECT_TRUE(dpi->SetSensorDPI(800, 1, 1));
    // The set knows its version already. A lookup at the root would show up here as a request with
    // index 0.
    EXPECT_FALSE(sensor_rig_asked_root(rig));
}

TEST(AdjustableDpiOnRig, VersionOneSetsWithoutTheLevel) {
    // With version 1 the same calls must send three bytes: sensor, then dpi high and low. The
    // level is accepted and left out.
    feature_rig rig({0x2201}, ombi::platform::real_clock(), std::vector<std::uint8_t>{1});
    auto dpi = rig.get<devio::IFeature2201AdjustableDPI>();
    ASSERT_TRUE(dpi);
    // The in-range set drops the level as well. 9000 lies above the last value, 1F 40 or 8000, so
    // 8000 is what goes out.
    rig.run_calls(0x2201, {
                              {"three bytes, the level ignored",
                               {{3, "00 06 40", ""}},
                               [&] { return sync_text(dpi->SetSensorDPI(1600, 0, 3)); },
                               "ok"},
                              {"in range with three bytes",
                               {{1, "01", "01 01 90 1F 40 00 00"}, {3, "01 1F 40", ""}},
                               [&] { return sync_text(dpi->SetSensorDPIInRange(9000, 1, 3)); },
                               "ok"},
                          });
    // Requests made before this point, those of the rig's setup included, must not count in the
    // check for root requests below.
    rig.model().clear_requests();
    ombi::sim::script_entry any;
    any.function = 3;
    rig.model().script(0x2201, any);
    EXPECT_TRUE(dpi->SetSensorDPI(800, 0, 1));
    EXPECT_FALSE(sensor_rig_asked_root(rig));
}

TEST(PointerScalingAndAngleSnappingOnRig, Calls) {
    // Created ahead of the rig and the calls, so that the lines they log are there to be counted
    // at the end.
    devio::testing::xlog_line_capture log;
    feature_rig rig({0x2205, 0x2230});
    auto scaling = rig.get<devio::IFeature2205PointerMotionScaling>();
    auto snapping = rig.get<devio::IFeature2230AngleSnapping>();
    ASSERT_TRUE(scaling && snapping);
    auto get_scaling = [&] {
        // The -1 can't come from the device, as the answer is an unsigned word, so a value that
        // was never written would be noticed.
        std::int32_t v = -1;
        const bool ok = scaling->GetPointerScalingValue(&v);
        return sync_text(ok, {{"value", v}});
    };
    // The word is widened without a sign: 80 00 reads as 32768, not -32768. A null output still
    // sends the request and succeeds. The set is answered with 12 35 for a request of 12 34 on
    // purpose, so that the log check can tell the two apart.
    rig.run_calls(0x2205, {
                              {"a value", {{0, "", "03 E8"}}, get_scaling, "ok value=1000"},
                              {"no sign", {{0, "", "80 00"}}, get_scaling, "ok value=32768"},
                              {"a null output",
                               {{0, "", "00 07"}},
                               [&] { return sync_text(scaling->GetPointerScalingValue(nullptr)); },
                               "ok"},
                              {"a set",
                               {{1, "12 34", "12 35"}},
                               [&] { return sync_text(scaling->SetPointerScalingValue(0x1234)); },
                               "ok"},
                          });
    // The value 7 was used in the null-output row alone, so this one line shows that the value is
    // logged even when there is nowhere to store it.
    EXPECT_EQ(log.lines_containing("GetPointerScalingValue( *currentScalingValue = 7, )").size(),
              1u);
    // 4661 is 0x1235, the value in the device's answer; the requested 0x1234 would be 4660.
    EXPECT_EQ(log.lines_containing("SetPointerScalingValue(currentScalingValue = 4661)").size(),
              1u);

    auto get_snapping = [&] {
        // Starts as true, so that a reading of off has to be written by the call and can't be a
        // leftover.
        bool on = true;
        const bool ok = snapping->GetAngleSnapping(on);
        return sync_text(ok, {{"on", on}});
    };
    // Reading is strict, with just the byte 01 counting as on. Setting is not: the caller's 2 goes
    // out unchanged as 02, although the same byte would be read back as off.
    rig.run_calls(0x2230, {
                              {"1 is on", {{0, "", "01"}}, get_snapping, "ok on=1"},
                              {"0 is off", {{0, "", "00"}}, get_snapping, "ok on=0"},
                              {"2 is off", {{0, "", "02"}}, get_snapping, "ok on=0"},
                              {"FF is off", {{0, "", "FF"}}, get_snapping, "ok on=0"},
                              {"a failure leaves the output",
                               {{0, "", "", 5}},
                               [&] {
                                   // Still true after the refused read: on failure the caller's
                                   // variable isn't touched, so the return value must be checked
                                   // first.
                                   bool on = true;
                                   const bool ok = snapping->GetAngleSnapping(on);
                                   return sync_text(ok) + " on=" + std::to_string(on);
                               },
                               "fail err=49 on=1"},
                              {"the caller's byte",
                               {{1, "02", ""}},
                               [&] { return sync_text(snapping->SetAngleSnapping(2)); },
                               "ok"},
                          });
    // One row makes the read fail, and it has to leave exactly one line.
    EXPECT_EQ(log.lines_containing("Feature2230AngleSnapping::GetAngleSnapping failed").size(), 1u);
}

TEST(SurfaceTuningOnRig, CallsAndEvents) {
    feature_rig rig({0x2240});
    auto tuning = rig.get<devio::IFeature2240SurfaceTuning>();
    ASSERT_TRUE(tuning);
    auto info = [&] {
        // The device sends eleven bytes and the caller's block takes the first nine. The zeros it
        // starts with would show any byte that was not copied.
        std::array<Byte, 9> block{};
        // Cleared so that a failure text shows an error set by this call and not one left by an
        // earlier row.
        devio::set_last_error(devio::ErrorCode::Success);
        const bool ok = tuning->GetSurfaceTuningInfo(&block);
        return ok ? "ok " + rig_hex({block.begin(), block.end()}) : sync_text(ok);
    };
    // The set takes a pointer to the array, and the row that uses it runs inside run_calls, so the
    // array has to live in the test body.
    const std::array<Byte, 3> bytes = {0x0A, 0x0B, 0x0C};
    // The set appends 01 to the caller's three bytes. Null arguments are refused before anything
    // is sent, which is why those rows expect no exchange and err=0. RunCommand2 to RunCommand6
    // send the function of the same number without parameters.
    rig.run_calls(
        0x2240,
        {
            {"the set ends with 01",
             {{1, "0A 0B 0C 01", ""}},
             [&] { return sync_text(tuning->SetSurfaceTuning(&bytes)); },
             "ok"},
            {"a null set",
             {},
             [&] { return sync_text(tuning->SetSurfaceTuning(nullptr)); },
             "fail err=0"},
            {"a null buffer",
             {},
             [&] { return sync_text(tuning->GetSurfaceTuningInfo(nullptr)); },
             "fail err=0"},
            // Three bytes: short of nine, but no error code of its own.
            {"info, the first nine bytes",
             {{0, "", "01 02 03 04 05 06 07 08 09 0A 0B"}},
             info,
             "ok 01 02 03 04 05 06 07 08 09"},
            {"command 2", {{2, "", ""}}, [&] { return sync_text(tuning->RunCommand2()); }, "ok"},
            {"command 3", {{3, "", ""}}, [&] { return sync_text(tuning->RunCommand3()); }, "ok"},
            {"command 4", {{4, "", ""}}, [&] { return sync_text(tuning->RunCommand4()); }, "ok"},
            {"command 5", {{5, "", ""}}, [&] { return sync_text(tuning->RunCommand5()); }, "ok"},
            {"command 6",
             {{6, "", "", 5}},
             [&] { return sync_text(tuning->RunCommand6()); },
             "fail err=49"},
        });

    // Writes each callback down as text, so a row can compare both which callback ran and what it
    // was given.
    struct listener : devio::Subscriber<devio::IIFeature2240SurfaceTuning::Report> {
        // Success is a status byte of zero: 00 arrives as true, 01 as false. The byte after the
        // status is passed on in either case.
        void onShutterCalibrationDone(bool success, Byte b1) override {
            heard.add("shutter " + std::to_string(success) + " " + std::to_string(b1));
        }
        // Two bytes follow the status here: 10 20 arrives as 16 and 32. FF as a status is a
        // failure just as 01 is, since only zero succeeds.
        void onSqualCalibrationDone(bool success, Byte b1, Byte b2) override {
            heard.add("squal " + std::to_string(success) + " " + std::to_string(b1) + " " +
                      std::to_string(b2));
        }
        rig_heard heard;
    } events;
    // The test runs no queue of its own, so callbacks go through the immediate executor. The
    // listener is declared after the rig and the feature and is therefore destroyed before them.
    events.subscribe(tuning, devio::immediate_executor());
    // A row holds a label, the event number, its payload and the text the listener should have
    // noted. Event 2 has no callback, so its row expects nothing.
    rig.run_events(0x2240,
                   {
                       {"shutter done", 0, "00 05 00", "shutter 1 5"},
                       {"shutter failed", 0, "01 05 00", "shutter 0 5"},
                       {"squal done", 1, "00 10 20", "squal 1 16 32"},
                       {"squal failed", 1, "FF 10 20", "squal 0 16 32"},
                       {"another event", 2, "00 10 20", ""},
                   },
                   [&] { return events.heard.take(); });
}

TEST(HybridTrackingOnRig, CallsAndEvents) {
    devio::testing::xlog_line_capture log;
    feature_rig rig({0x2400});
    auto hybrid = rig.get<devio::IFeature2400HybridTracking>();
    ASSERT_TRUE(hybrid);
    auto mode = [&] {
        // An accepted mode is never negative, so a -1 in the text would mean that the call
        // reported success without writing its output.
        std::int32_t m = -1;
        // An unknown mode is refused without an error code. Without this reset, the err=0 that its
        // row expects could be replaced by an older error.
        devio::set_last_error(devio::ErrorCode::Success);
        const bool ok = hybrid->GetHybridReportingMode(m);
        return sync_text(ok, {{"mode", m}});
    };
    auto enabled = [&] {
        // Starts as true so that the answer 02 must actively turn it off; 01 is the value that
        // reads as on.
        bool on = true;
        const bool ok = hybrid->IsHybridEngineEnabled(on);
        return sync_text(ok, {{"on", on}});
    };
    // Reading accepts the modes 255 and 1 and refuses 2. Setting doesn't check the range but sends
    // the low byte, so 0x1FF goes out as FF.
    rig.run_calls(0x2400, {
                              {"mode 255", {{2, "", "FF"}}, mode, "ok mode=255"},
                              {"mode 1", {{2, "", "01"}}, mode, "ok mode=1"},
                              {"an unknown mode", {{2, "", "02"}}, mode, "fail err=0"},
                              {"2 is off", {{0, "", "02"}}, enabled, "ok on=0"},
                              {"1 is on", {{0, "", "01"}}, enabled, "ok on=1"},
                              {"enable",
                               {{1, "01", ""}},
                               [&] { return sync_text(hybrid->EnableHybridEngine(1)); },
                               "ok"},
                              {"set mode: the low 8 bits",
                               {{3, "FF", ""}},
                               [&] { return sync_text(hybrid->SetHybridReportingMode(0x1FF)); },
                               "ok"},
                              {"a failed set",
                               {{3, "01", "", 5}},
                               [&] { return sync_text(hybrid->SetHybridReportingMode(1)); },
                               "fail err=49"},
                          });
    // The unknown mode is logged as it came, then refused.
    const auto lines = log.lines_containing("Feature2400HybridTracking::GetHybridReportingMode");
    // Three reads log one line each and the refusal adds a fourth. The check must be an ASSERT
    // because the lines are indexed below: number 2 is the third read and number 3 its refusal.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[2].find("returned 2"), std::string::npos);
    EXPECT_NE(lines[3].find("GetHybridReportingMode UnknownMode"), std::string::npos);
    EXPECT_EQ(log.lines_containing("SetHybridReportingMode failed").size(), 1u);

    struct listener : devio::Subscriber<devio::IIFeature2400HybridTracking::Report> {
        // Raw data is handed over whole, all 16 bytes, with no field decoded.
        void onHybridRawData(const std::vector<Byte>& data) override {
            heard.add("raw " + rig_hex(data));
        }
        void onHybridStateChange(const devio::HybridReporting::SpeedInfo& s) override {
            // The field names carry the byte offset, and the words are big-endian. The four at
            // offsets 1 to 7 are signed: FF FE is -2 and 80 00 is -32768. Those at 9, 11 and 14
            // are not: AB CD is 43981.
            heard.add("speed " + std::to_string(s.byte0) + " " + std::to_string(s.signed1) + " " +
                      std::to_string(s.signed3) + " " + std::to_string(s.signed5) + " " +
                      std::to_string(s.signed7) + " " + std::to_string(s.word9) + " " +
                      std::to_string(s.word11) + " " + std::to_string(s.word14));
        }
        rig_heard heard;
    } events;
    events.subscribe(hybrid, devio::immediate_executor());
    // The state sample uses a different value for each field, so a swapped or shifted offset
    // changes the text. Byte 13 is 99, which must not appear anywhere. Event 1 carries the state
    // and event 15 the raw data; event 2 is ignored.
    rig.run_events(0x2400,
                   {
                       {"a state report, byte 13 not read", 1,
                        "07 FF FE 00 10 80 00 7F FF 12 34 AB CD 99 00 2A",
                        "speed 7 -2 16 -32768 32767 4660 43981 42"},
                       {"raw data", 15, "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10",
                        "raw 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"},
                       {"another event", 2, "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10", ""},
                   },
                   [&] { return events.heard.take(); });
}

TEST(ActivityTrackingOnRig, CallsAndForeignAnswers) {
    feature_rig rig({0x2250});
    auto activity = rig.get<devio::IFeature2250ActivityTracking>();
    ASSERT_TRUE(activity);
    // The two outputs come from different bytes: 00 01 reads as off with the bit set. An answer of
    // 05 counts as on here, whereas angle snapping accepts just 01.
    auto mode = [&] {
        bool on = false, bit = false;
        const bool ok = activity->getAnalysisMode(on, &bit);
        return sync_text(ok, {{"on", on}, {"bit", bit}});
    };
    rig.run_calls(
        0x2250,
        {
            {"on", {{0, "", "05"}}, mode, "ok on=1 bit=0"},
            {"off, bit 0 of byte 1", {{0, "", "00 01"}}, mode, "ok on=0 bit=1"},
            {"set", {{1, "07", ""}}, [&] { return sync_text(activity->setAnalysisMode(7)); }, "ok"},
            {"counters, unsigned",
             {{2, "", "00 00 01 00 00 00 00 02 FF FF FF FF 80 00 00 00"}},
             [&] {
                 // Four big-endian 32-bit counters in the order positive x, negative x, positive
                 // y, negative y. FF FF FF FF and 80 00 00 00 are in the answer because a signed
                 // type would turn them negative.
                 std::uint32_t px = 0, nx = 0, py = 0, ny = 0;
                 const bool ok = activity->getAnalysisData(px, nx, py, ny);
                 return sync_text(ok, {{"posX", px}, {"negX", nx}, {"posY", py}, {"negY", ny}});
             },
             "ok posX=256 negX=2 posY=4294967295 negY=2147483648"},
        });

    // Hears about answers to requests that other programs made; the software id passed along tells
    // which program asked.
    struct listener : devio::Subscriber<devio::IIFeature2250ActivityTracking::Event> {
        void onModeChanged(std::uint32_t swid, bool on) override {
            heard.add("mode swid=" + std::to_string(swid) + " on=" + std::to_string(on));
        }
        // The counters keep the order and the unsigned type they have in getAnalysisData, with the
        // software id in front.
        void onDataFetched(std::uint32_t swid, std::uint32_t px, std::uint32_t nx, std::uint32_t py,
                           std::uint32_t ny) override {
            heard.add("data swid=" + std::to_string(swid) + " " + std::to_string(px) + " " +
                      std::to_string(nx) + " " + std::to_string(py) + " " + std::to_string(ny));
        }
        rig_heard heard;
    } events;
    events.subscribe(activity, devio::immediate_executor());
    // A row holds a label, the function, the other program's software id, the answer bytes and the
    // expected text. An answer to function 1 is reported as a mode change and one to function 2 as
    // fetched data, so the listener learns of both without a request of its own. An answer to
    // function 0 reaches no callback.
    rig.run_foreign(0x2250,
                    {
                        {"a set on", 1, 2, "01", "mode swid=2 on=1"},
                        {"a set off", 1, 2, "00", "mode swid=2 on=0"},
                        {"a counters read", 2, 4, "00 00 01 00 00 00 00 02 FF FF FF FF 80 00 00 00",
                         "data swid=4 256 2 4294967295 2147483648"},
                        {"a mode read is only logged", 0, 2, "01", ""},
                    },
                    [&] { return events.heard.take(); });
}

} // namespace
