// The racing wheel's tuning classes on the feature rig: Quaver gains (0x8139), operating range
// (0x8138), axis mapping (0x8132) and torque limit (0x8136), their byte examples as call, event
// and foreign-answer rows over the real request engine and the simulator's scripts.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "devio/features/ifeature_8132_axis_mapping.h"
#include "devio/features/ifeature_8136_torque_limit.h"
#include "devio/features/ifeature_8138_operating_range.h"
#include "devio/features/ifeature_8139_quaver.h"
#include "devio/runtime/immediate_executor.h"
#include "support/feature_rig.h"

namespace {

using devio::testing::feature_rig;
using devio::testing::rig_heard;
using devio::testing::sync_text;

// Records the events of all four features in one heard, each with its own leading word. A
// notification sent to the wrong callback, such as QV arriving as KF, therefore changes the text
// and fails the row.
struct wheel_tuning_listener : devio::Subscriber<devio::IIFeature8139Quaver::Event>,
                               devio::Subscriber<devio::IIFeature8138OperatingRange::Event>,
                               devio::Subscriber<devio::IIFeature8132AxisMapping::Event>,
                               devio::Subscriber<devio::IIFeature8136TorqueLimit::Event> {
    rig_heard heard;
    void onGainKFUpdated(std::uint16_t g) override { heard.add("KF " + std::to_string(g)); }
    void onGainQVUpdated(std::uint16_t g) override { heard.add("QV " + std::to_string(g)); }
    void operatingRangeUpdated(std::uint16_t r) override {
        heard.add("range " + std::to_string(r));
    }
    // Both numbers are bytes of the notification in the order they arrive: 01 05 is written as
    // "axis 1 -> 5".
    void OnReportAxisUpdated(unsigned char axis, unsigned char reportAxis) override {
        heard.add("axis " + std::to_string(axis) + " -> " + std::to_string(reportAxis));
    }
    void onTorqueLimitUpdated(std::uint16_t l) override {
        heard.add("torque " + std::to_string(l));
    }
};

// One rig offers all four features, and every TEST_F gets a new fixture, so cached answers and
// heard events do not carry over from one test to the next.
struct WheelTuningRig : ::testing::Test {
    // Must stay the first member: the pointers below are initialised from it in declaration order,
    // and it is destroyed after them.
    feature_rig rig{{0x8139, 0x8138, 0x8132, 0x8136}};
    // This and the other feature pointers can come back empty, so each test asserts the one it
    // uses before making a call.
    std::shared_ptr<devio::IFeature8139Quaver> quaver = rig.get<devio::IFeature8139Quaver>();
    std::shared_ptr<devio::IFeature8138OperatingRange> range =
        rig.get<devio::IFeature8138OperatingRange>();
    std::shared_ptr<devio::IFeature8132AxisMapping> axes =
        rig.get<devio::IFeature8132AxisMapping>();
    std::shared_ptr<devio::IFeature8136TorqueLimit> torque =
        rig.get<devio::IFeature8136TorqueLimit>();
    // Declared last and so destroyed first, while the features it is subscribed to and the rig are
    // still alive.
    wheel_tuning_listener listener;

    template <class Event, class T>
    void listen(const std::shared_ptr<T>& producer) {
        listener.devio::Subscriber<Event>::subscribe(producer, devio::immediate_executor());
    }
    // The returned function holds a pointer to the fixture, so it must not be kept beyond the test
    // that asked for it.
    std::function<std::string()> heard() {
        return [this] { return listener.heard.take(); };
    }
};

TEST_F(WheelTuningRig, Quaver8139) {
    ASSERT_TRUE(quaver);
    // One variable serves both getters and keeps its value from row to row. It starts at 7, which
    // no row expects, so a first read that wrote nothing would be noticed.
    std::uint16_t gain = 7;
    auto kf = [&] {
        const bool ok = quaver->GetGainKF(&gain);
        return sync_text(ok, {{"gain", gain}});
    };
    // Also used for the refused row. A failed call's text has the error but no values, so that row
    // says nothing about what gain holds afterwards.
    auto qv = [&] {
        const bool ok = quaver->GetGainQV(&gain);
        return sync_text(ok, {{"gain", gain}});
    };
    // Functions 0 and 1 read and set KF, 2 and 3 do the same for QV. Gains travel as two bytes,
    // high byte first: AB CD is 43981. The setters pass 0 and FFFF through without limiting them.
    // A fourth value in an exchange makes the device answer with an error; here 5 is seen by the
    // caller as err=49.
    rig.run_calls(0x8139, {
                              {"KF, high byte first", {{0, "", "AB CD"}}, kf, "ok gain=43981"},
                              {"QV is function 2", {{2, "", "01 00"}}, qv, "ok gain=256"},
                              {"a KF set",
                               {{1, "12 34", ""}},
                               [&] { return sync_text(quaver->SetGainKF(0x1234)); },
                               "ok"},
                              {"QV FFFF unchanged",
                               {{3, "FF FF", ""}},
                               [&] { return sync_text(quaver->SetGainQV(0xFFFF)); },
                               "ok"},
                              {"QV 0 unchanged",
                               {{3, "00 00", ""}},
                               [&] { return sync_text(quaver->SetGainQV(0)); },
                               "ok"},
                              {"a null output still asks",
                               {{0, "", "00 01"}},
                               [&] { return sync_text(quaver->GetGainKF(nullptr)); },
                               "ok"},
                              {"the device refuses", {{2, "", "", 5}}, qv, "fail err=49"},
                          });
    listen<devio::IIFeature8139Quaver::Event>(quaver);
    // Notifications are numbered separately from functions: function 1 sets KF, but notification 1
    // carries QV. The payload is again high byte first, so 12 34 is 4660.
    rig.run_events(0x8139,
                   {
                       {"KF", 0, "12 34", "KF 4660"},
                       {"notification 1 is QV, not KF", 1, "01 00", "QV 256"},
                       {"notification 2 is nothing", 2, "01 00", ""},
                   },
                   heard());
    // Another program's set, function 1 with swid 2, is not turned into an event for this feature:
    // the expected text is empty although the answer carries bytes.
    rig.run_foreign(0x8139, {{"another program's KF set", 1, 2, "12 34", ""}}, heard());
}

TEST_F(WheelTuningRig, OperatingRange8138) {
    ASSERT_TRUE(range);
    // The variables are shared by the rows, and the rows depend on their order, since the later
    // ones use the bounds which the first has fetched.
    std::uint16_t lo = 0, hi = 0, third = 0, value = 0;
    // The information read is cached: only the first row's reaches the device.
    rig.run_calls(0x8138,
                  {
                      {"bounds 40 and 900",
                       {{0, "", "00 28 03 84 00 05"}},
                       [&] {
                           // The answer is three 16-bit words, high byte first. The third, 5 here,
                           // is handed out as it came and plays no part in the rows that check the
                           // limits.
                           const bool ok = range->GetInfo(&lo, &hi, &third);
                           return sync_text(ok, {{"min", lo}, {"max", hi}, {"third", third}});
                       },
                       "ok min=40 max=900 third=5"},
                      {"the minimum is taken",
                       {{2, "00 28", ""}},
                       [&] { return sync_text(range->SetOperatingRange(40)); },
                       "ok"},
                      {"the maximum is taken",
                       {{2, "03 84", ""}},
                       [&] { return sync_text(range->SetOperatingRange(900)); },
                       "ok"},
                      {"39 is refused",
                       {},
                       [&] { return sync_text(range->SetOperatingRange(39)); },
                       "fail err=0"},
                      {"901 is refused",
                       {},
                       [&] { return sync_text(range->SetOperatingRange(901)); },
                       "fail err=0"},
                      {"all outputs null",
                       {},
                       [&] { return sync_text(range->GetInfo(nullptr, nullptr, nullptr)); },
                       "ok"},
                      {"the range",
                       {{1, "", "02 1C"}},
                       [&] {
                           // Function 1 reads the current range, 02 1C being 540. Unlike the
                           // bounds, it needs an exchange of its own here.
                           const bool ok = range->GetOperatingRange(&value);
                           return sync_text(ok, {{"range", value}});
                       },
                       "ok range=540"},
                  });
    listen<devio::IIFeature8138OperatingRange::Event>(range);
    rig.run_events(0x8138,
                   {
                       {"a new range", 0, "03 84", "range 900"},
                       {"function 1 is nothing", 1, "03 84", ""},
                   },
                   heard());
}

// Has its own suite name because GoogleTest does not allow TEST and TEST_F to share one. The new
// rig also starts with no cached bounds, which the first row needs.
TEST(WheelTuningRigBounds, UnsignedAndFailedBounds) {
    feature_rig rig({0x8138});
    auto range = rig.get<devio::IFeature8138OperatingRange>();
    ASSERT_TRUE(range);
    // The setter fetches the bounds itself when none are cached. In the first row that read fails,
    // its error is returned and no set goes out. The failure is not cached, so the second row
    // reads again, gets 1 to 65535, and sends 0x8000 (32768) as 80 00. The rows cannot be swapped:
    // a successful read would be kept.
    rig.run_calls(0x8138, {
                              {"a failed bounds read sets nothing",
                               {{0, "", "", 5}},
                               [&] { return sync_text(range->SetOperatingRange(100)); },
                               "fail err=49"},
                              // Signed, FFFF would be -1 and 8000 below every minimum.
                              {"bounds above 7FFF compare unsigned",
                               {{0, "", "00 01 FF FF 00 00"}, {2, "80 00", ""}},
                               [&] { return sync_text(range->SetOperatingRange(0x8000)); },
                               "ok"},
                          });
}

TEST_F(WheelTuningRig, AxisMapping8132) {
    ASSERT_TRUE(axes);
    devio::IIFeature8132AxisMapping::AxisInfo info;
    // mapped lives across the rows on purpose: the last one checks that the 4 stored by an earlier
    // row is still there after a failure.
    std::uint8_t count = 0, mapped = 0;
    rig.run_calls(0x8132, {
                              {"count",
                               {{0, "", "03"}},
                               [&] {
                                   const bool ok = axes->GetAxisCount(&count);
                                   return sync_text(ok, {{"count", count}});
                               },
                               "ok count=3"},
                              {"an axis's description",
                               {{1, "02", "02 05 01 07 03 E8"}},
                               [&] {
                                   // The axis number goes out as one byte. The answer is four
                                   // single bytes followed by a word with its high byte first, so
                                   // 03 E8 becomes 1000.
                                   const bool ok = axes->GetAxisInfo(2, &info);
                                   return sync_text(ok, {{"axis", info.axis},
                                                         {"second", info.secondByte},
                                                         {"third", info.thirdByte},
                                                         {"fourth", info.fourthByte},
                                                         {"word", info.lastWord}});
                               },
                               "ok axis=2 second=5 third=1 fourth=7 word=1000"},
                              {"the mapping is byte 1, whatever byte 0 says",
                               {{2, "03", "09 04"}},
                               [&] {
                                   // The first answer byte is 09 although axis 3 was asked for,
                                   // and the call still succeeds: that byte is not compared with
                                   // the request, and the result 4 is the second byte.
                                   const bool ok = axes->GetReportAxis(3, &mapped);
                                   return sync_text(ok, {{"report", mapped}});
                               },
                               "ok report=4"},
                              {"a set",
                               {{3, "01 04", ""}},
                               [&] { return sync_text(axes->SetReportAxis(1, 4)); },
                               "ok"},
                              {"a failure leaves the output",
                               {{2, "01", "", 5}},
                               [&] {
                                   const bool ok = axes->GetReportAxis(1, &mapped);
                                   // The value is added by hand because the text for a failed call
                                   // leaves out its values. It must still be 4, from the row that
                                   // read axis 3.
                                   return sync_text(ok) + " report=" + std::to_string(mapped);
                               },
                               "fail err=49 report=4"},
                          });
    listen<devio::IIFeature8132AxisMapping::Event>(axes);
    // Only notification 0 announces a mapping; the same bytes under number 1 must leave the
    // listener silent.
    rig.run_events(0x8132,
                   {
                       {"a new mapping", 0, "01 05", "axis 1 -> 5"},
                       {"function 1 is nothing", 1, "01 05", ""},
                   },
                   heard());
}

TEST_F(WheelTuningRig, TorqueLimit8136) {
    ASSERT_TRUE(torque);
    std::uint8_t info = 0;
    std::uint16_t limit = 0;
    // Functions 0, 1 and 2 read the information, read the limit and set it. The information is one
    // byte, 2A = 42, and it is asked for again in the second row, so it is not cached as the
    // operating range's bounds are. The limit is a word with its high byte first: 27 10 is 10000,
    // and 0x0100 goes out as 01 00, where swapped bytes would show as 00 01.
    rig.run_calls(0x8136, {
                              {"information",
                               {{0, "", "2A"}},
                               [&] {
                                   const bool ok = torque->GetInfo(&info);
                                   return sync_text(ok, {{"info", info}});
                               },
                               "ok info=42"},
                              {"a null output still asks",
                               {{0, "", "2A"}},
                               [&] { return sync_text(torque->GetInfo(nullptr)); },
                               "ok"},
                              {"the limit",
                               {{1, "", "27 10"}},
                               [&] {
                                   const bool ok = torque->GetTorqueLimit(&limit);
                                   return sync_text(ok, {{"limit", limit}});
                               },
                               "ok limit=10000"},
                              {"a set",
                               {{2, "01 00", ""}},
                               [&] { return sync_text(torque->SetTorqueLimit(0x0100)); },
                               "ok"},
                          });
    listen<devio::IIFeature8136TorqueLimit::Event>(torque);
    // The new limit comes in notification 0, in the same byte order as the answer to function 1,
    // and is passed on unscaled as 10000.
    rig.run_events(0x8136,
                   {
                       {"a new limit", 0, "27 10", "torque 10000"},
                       {"function 1 is nothing", 1, "27 10", ""},
                   },
                   heard());
}

} // namespace
