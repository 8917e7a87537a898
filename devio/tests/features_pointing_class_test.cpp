// The pointing and wheel classes (0x2005 ... 0x2250) on a scripted device, where a payload's
// exact length matters: reports and other programs' answers shorter than their layouts, the
// short answers a device report never carries, the thumbwheel's re-read that does not outlive
// its feature, and the dpi set's layout when no version is known.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devio/event/producer.h"
#include "devio/features/feature_2005_button_swap_cancel.h"
#include "devio/features/feature_2110_wendrel.h"
#include "devio/features/feature_2111_wendrel_with_tunable_torque.h"
#include "devio/features/feature_2121_hires_wheel.h"
#include "devio/features/feature_2130_ratchet_wheel.h"
#include "devio/features/feature_2150_thumbwheel.h"
#include "devio/features/feature_2201_adjustable_dpi.h"
#include "devio/features/feature_2240_surface_tuning.h"
#include "devio/features/feature_2250_activity_tracking.h"
#include "devio/features/feature_2400_hybrid_tracking.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "runtime_test_executors.h"
#include "support/feature_rig.h"
#include "support/feature_test_device.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::Byte;
using devio::ErrorCode;
using devio::testing::feature_test_device;
using devio::testing::rig_bytes;
using Bytes = std::vector<Byte>;

// Every event of the classes here as one text.
struct pointing_class_listener
    : devio::Subscriber<devio::IIFeature2005ButtonSwapCancel::SettingChange>,
      devio::Subscriber<devio::IIFeature2121HiResWheel::Report>,
      devio::Subscriber<devio::IIFeature2121HiResWheel::SettingChange>,
      devio::Subscriber<devio::IIFeature2121HiResWheel::RatchetSwitch>,
      devio::Subscriber<devio::IIFeature2130RatchetWheel::Report>,
      devio::Subscriber<devio::IIFeature2150Thumbwheel::Event>,
      devio::Subscriber<devio::IIFeature2240SurfaceTuning::Report>,
      devio::Subscriber<devio::IIFeature2400HybridTracking::Report>,
      devio::Subscriber<devio::IIFeature2250ActivityTracking::Event> {
    std::string heard;
    // Joins events with "; ", so a packet that raised two events reads differently from one that
    // raised a single event, and a dropped packet leaves the text empty.
    void add(const std::string& s) { heard += (heard.empty() ? "" : "; ") + s; }
    void onSettingChange(unsigned int swid, bool state) override {
        add("swap " + std::to_string(swid) + " " + std::to_string(state));
    }
    // Keeps the size and not the bytes, since the rows are about which lengths get through.
    void onGetAnalyticsData(unsigned int swid, std::vector<Byte> data) override {
        add("analytics " + std::to_string(swid) + " n=" + std::to_string(data.size()));
    }
    void onWheelMovement(bool, unsigned int, int a, int b) override {
        add("hires move " + std::to_string(a) + " " + std::to_string(b));
    }
    // Several interfaces share method names and are told apart by their parameters alone. The word
    // in front of the text shows which overload ran: "swap" for the two-parameter one, "hires
    // setting" for this one.
    void onSettingChange(unsigned int swid, bool, bool, bool, unsigned int V1, unsigned int,
                         bool) override {
        add("hires setting " + std::to_string(swid) + " V1=" + std::to_string(V1));
    }
    void onRatchetSwitch(bool s) override { add("ratchet " + std::to_string(s)); }
    void onWheelMovement(int a, int b) override {
        add("ratchet move " + std::to_string(a) + " " + std::to_string(b));
    }
    // Differs from the activity tracking callback of the same name only in its second parameter,
    // 16 bits here and bool there. If a signature drifted, override would stop the build.
    void onModeChanged(std::uint32_t swid, std::uint16_t divert) override {
        add("ratchet mode " + std::to_string(swid) + " " + std::to_string(divert));
    }
    void OnThumbwheelEvent(std::uint16_t w0, std::uint32_t, Byte, bool, bool, bool) override {
        add("thumb " + std::to_string(w0));
    }
    void OnThumbwheelReportingChanged(std::uint32_t swid, Byte mode, Byte flag) override {
        add("thumb reporting " + std::to_string(swid) + " " + std::to_string(mode) + " " +
            std::to_string(flag));
    }
    void onShutterCalibrationDone(bool s, Byte) override { add("shutter " + std::to_string(s)); }
    void onSqualCalibrationDone(bool s, Byte, Byte) override { add("squal " + std::to_string(s)); }
    void onHybridRawData(const std::vector<Byte>& d) override {
        add("raw n=" + std::to_string(d.size()));
    }
    void onHybridStateChange(const devio::HybridReporting::SpeedInfo& s) override {
        add("speed " + std::to_string(s.byte0));
    }
    void onModeChanged(std::uint32_t swid, bool on) override {
        add("activity mode " + std::to_string(swid) + " " + std::to_string(on));
    }
    void onDataFetched(std::uint32_t swid, std::uint32_t px, std::uint32_t, std::uint32_t,
                       std::uint32_t) override {
        add("activity data " + std::to_string(swid) + " " + std::to_string(px));
    }
};

// T is named by the caller and F is deduced from the pointer. The call is qualified with the base
// class because the listener inherits one subscribe from each of its Subscriber bases, and the
// plain name would be ambiguous. The tests read the heard text straight after a packet is handed
// in, so events have to be delivered within that call, hence the immediate executor.
template <class T, class F>
void pointing_class_subscribe(pointing_class_listener& l, const std::shared_ptr<F>& f) {
    l.devio::Subscriber<T>::subscribe(f, devio::immediate_executor());
}

// Builds the hex text of n equal bytes, without a space at either end: "01" and 3 give "01 01 01".
std::string pointing_class_repeat(const char* pair, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += std::string(i ? " " : "") + pair;
    return s;
}

// One packet and the text the listener must have afterwards. An empty expected text means that the
// packet raises no event. The payload is hex text and is borrowed, so whatever it points to must
// outlive the table.
struct pointing_class_report_row {
    const char* name;
    int id;
    bool foreign; // another program's answer, else a notification
    int function;
    const char* payload;
    const char* expected;
};

// Hands packets straight to the features, past the device, so that a payload can have exactly the
// length a row names. What a feature does with a short one differs by class and function: an empty
// ratchet report is delivered with zeros, while an empty hi-res ratchet report is dropped. A
// length check shared by all of them would break some of these rows.
TEST(PointingClassReports, ExactLengths) {
    auto device = std::make_shared<feature_test_device>();
    const auto v20 = devio::ProtocolVexil20;
    auto f2005 = std::make_shared<devio::Feature2005ButtonSwapCancel>(0x2005, 3, device, v20);
    auto f2121 = std::make_shared<devio::Feature2121HiResWheel>(0x2121, 4, device, v20);
    auto f2130 = std::make_shared<devio::Feature2130RatchetWheel>(0x2130, 5, device, v20);
    auto f2150 = std::make_shared<devio::Feature2150Thumbwheel>(0x2150, 6, device, v20);
    auto f2240 = std::make_shared<devio::Feature2240SurfaceTuning>(0x2240, 7, device, v20);
    auto f2400 = std::make_shared<devio::Feature2400HybridTracking>(0x2400, 8, device, v20);
    auto f2250 = std::make_shared<devio::Feature2250ActivityTracking>(0x2250, 9, device, v20);
    pointing_class_listener l;
    pointing_class_subscribe<devio::IIFeature2005ButtonSwapCancel::SettingChange>(l, f2005);
    pointing_class_subscribe<devio::IIFeature2121HiResWheel::Report>(l, f2121);
    pointing_class_subscribe<devio::IIFeature2121HiResWheel::SettingChange>(l, f2121);
    pointing_class_subscribe<devio::IIFeature2121HiResWheel::RatchetSwitch>(l, f2121);
    pointing_class_subscribe<devio::IIFeature2130RatchetWheel::Report>(l, f2130);
    pointing_class_subscribe<devio::IIFeature2150Thumbwheel::Event>(l, f2150);
    pointing_class_subscribe<devio::IIFeature2240SurfaceTuning::Report>(l, f2240);
    pointing_class_subscribe<devio::IIFeature2400HybridTracking::Report>(l, f2400);
    pointing_class_subscribe<devio::IIFeature2250ActivityTracking::Event>(l, f2250);
    // Plain pointers, valid because the shared pointers above hold the features until the test
    // ends.
    const std::map<int, devio::Feature*> by_id = {
        {0x2005, f2005.get()}, {0x2121, f2121.get()}, {0x2130, f2130.get()}, {0x2150, f2150.get()},
        {0x2240, f2240.get()}, {0x2400, f2400.get()}, {0x2250, f2250.get()}};
    // Named strings rather than temporaries, since the rows keep only their c_str() pointers.
    const std::string b15 = pointing_class_repeat("01", 15);
    const std::string b16 = pointing_class_repeat("01", 16);
    const std::string b17 = pointing_class_repeat("01", 17);
    // In the five-byte movement, bytes 1 and 2 (FF FE) are a signed 16-bit value, high byte first,
    // giving -2, and bytes 3 and 4 (00 05) give 5; with four bytes the second value is incomplete
    // and nothing is told. Analytics data needs exactly 16 bytes: 15 and 17 are both dropped, so a
    // minimum would not do. An empty set raises no event for the button swap, but is told as 0 for
    // the ratchet wheel and activity tracking.
    const pointing_class_report_row rows[] = {
        {"swap: an empty set", 0x2005, true, 1, "", ""},
        {"swap: a set", 0x2005, true, 1, "00", "swap 2 0"},
        {"hires: four movement bytes", 0x2121, false, 0, "13 FF FE 00", ""},
        {"hires: five movement bytes", 0x2121, false, 0, "13 FF FE 00 05", "hires move -2 5"},
        {"hires: an empty ratchet report", 0x2121, false, 1, "", ""},
        {"hires: a two-byte mode set", 0x2121, true, 2, "01 02", ""},
        {"hires: analytics of 15", 0x2121, true, 4, b15.c_str(), ""},
        {"hires: analytics of 17", 0x2121, true, 4, b17.c_str(), ""},
        {"hires: analytics of 16", 0x2121, true, 4, b16.c_str(), "analytics 2 n=16"},
        {"ratchet: an empty report", 0x2130, false, 0, "", "ratchet move 0 0"},
        {"ratchet: an empty set", 0x2130, true, 1, "", "ratchet mode 2 0"},
        {"thumb: five bytes", 0x2150, false, 0, "00 78 00 10 02", ""},
        {"tuning: two bytes", 0x2240, false, 0, "00 05", ""},
        {"hybrid: raw data of 15", 0x2400, false, 15, b15.c_str(), ""},
        {"hybrid: a state of 15", 0x2400, false, 1, b15.c_str(), ""},
        {"activity: an empty set", 0x2250, true, 1, "", "activity mode 2 0"},
        {"activity: counters of 15", 0x2250, true, 2, b15.c_str(), ""},
    };
    // Has to exist before the loop, as the line counted after it is logged while the five-byte
    // thumbwheel row runs.
    devio::testing::xlog_line_capture log;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        l.heard.clear();
        devio::Feature* f = by_id.at(row.id);
        // The two kinds of packet enter by different methods. Only another program's answer comes
        // with an id, the 2 here, and it returns as the first number in texts such as "swap 2 0".
        if (row.foreign)
            f->processUnexpectedResponse(row.function, 2, rig_bytes(row.payload));
        else
            f->processFeatureReport(row.function, rig_bytes(row.payload));
        EXPECT_EQ(l.heard, row.expected);
    }
    EXPECT_EQ(log.lines_containing("invalid event packet size 5 bytes").size(), 1u);
    // A foreign counters read too short for its layout leaves its mark on the delivering thread.
    EXPECT_EQ(devio::get_last_error().code(), ErrorCode::CommandResponseTooShort);
    // Taking in these packets must not make a feature send a request of its own.
    EXPECT_TRUE(device->sent_data().empty());
}

// One call with the exact answer it will get. The call is stored as a function because it may run
// only after the device has been given that answer, and it returns its outcome as text so that
// calls with different outputs fit one table.
struct pointing_class_call_row {
    const char* name;
    const char* answer;
    std::function<std::string()> call;
    const char* expected;
};

// Checks what a call does when its answer is shorter than its layout: some fail with an error,
// others succeed and read the missing bytes as 0. Callers can see the difference, so each row pins
// one of the two.
TEST(PointingClassCalls, AnswersNoDeviceReportCarries) {
    auto device = std::make_shared<feature_test_device>();
    const auto v20 = devio::ProtocolVexil20;
    auto f2110 = std::make_shared<devio::Feature2110Wendrel>(0x2110, 3, device, v20);
    auto f2121 = std::make_shared<devio::Feature2121HiResWheel>(0x2121, 4, device, v20);
    auto f2240 = std::make_shared<devio::Feature2240SurfaceTuning>(0x2240, 5, device, v20);
    auto f2150 = std::make_shared<devio::Feature2150Thumbwheel>(0x2150, 6, device, v20);
    auto f2111 =
        std::make_shared<devio::Feature2111WendrelWithTunableTorque>(0x2111, 7, device, v20);
    auto f2201 = std::make_shared<devio::Feature2201AdjustableDPI>(0x2201, 8, device, v20);
    auto f2250 = std::make_shared<devio::Feature2250ActivityTracking>(0x2250, 9, device, v20);
    auto capability = [&] {
        // The outputs start at -1, so a value that was never written cannot pass for a 0 that was
        // read. With 07 1F 05 the last output has to change from -1 to 0.
        std::int32_t c0 = -1, c2 = -1, c3 = -1;
        const bool ok =
            f2121->GetWheelCapability(&c0, nullptr, nullptr, nullptr, nullptr, nullptr, &c2, &c3);
        return devio::testing::sync_text(ok, {{"C0", c0}, {"C2", c2}, {"C3", c3}});
    };
    const std::string b16 = pointing_class_repeat("07", 16);
    // A short report carries 3 payload bytes; an answer is never shorter.
    const pointing_class_call_row rows[] = {
        {"2110: sixteen bytes, two read", b16.c_str(),
         [&] {
             std::int32_t s = -1;
             // s2 starts at 99 and must keep it: the answer does have a third byte, but this call
             // leaves that output alone. The 2111 status call below, in contrast, fills its third
             // output from byte 2.
             std::uint8_t s1 = 0, s2 = 99;
             const bool ok = f2110->GetStatus(&s, &s1, &s2);
             return devio::testing::sync_text(ok, {{"s", s}, {"s1", s1}, {"s2", s2}});
         },
         "ok s=7 s1=7 s2=99"},
        {"2111: capabilities in a short report", "01 02 03",
         [&] {
             bool flag = false;
             return devio::testing::sync_text(
                 f2111->GetCapabilities(&flag, nullptr, nullptr, nullptr));
         },
         "fail err=2"},
        {"2111: status in a short report", "01 02 03",
         [&] {
             std::uint8_t s2 = 0;
             const bool ok = f2111->GetStatus(nullptr, nullptr, &s2);
             return devio::testing::sync_text(ok, {{"s2", s2}});
         },
         "ok s2=3"},
        {"2121: C3 past a short report reads 0", "07 1F 05", capability, "ok C0=7 C2=5 C3=0"},
        {"2121: analytics in a short report", "01 02 03",
         [&] { return devio::testing::sync_text(f2121->GetAnalyticsData(nullptr)); }, "fail err=2"},
        {"2150: seven info bytes", "00 78 00 10 01 0F 12",
         [&] {
             // A failed call must not touch its output. The value is appended to the text by hand
             // so that the 9 is checked together with the failure.
             std::uint16_t w0 = 9;
             const bool ok = f2150->GetThumbwheelInfo(&w0, nullptr, nullptr, nullptr, nullptr,
                                                      nullptr, nullptr, nullptr);
             return devio::testing::sync_text(ok) + " w0=" + std::to_string(w0);
         },
         "fail err=2 w0=9"},
        {"2201: a default past a short report reads 0", "03 00 00",
         [&] {
             // Starts at 1 so that the expected 0 proves a write; the call reports success even
             // though the value lies beyond the three bytes.
             std::uint16_t v = 1;
             const bool ok = f2201->GetDefaultDPI(v, 3);
             return devio::testing::sync_text(ok, {{"default", v}});
         },
         "ok default=0"},
        // Short of nine bytes, but no error code of its own.
        {"2240: info in a short report", "01 02 03",
         [&] {
             std::array<Byte, 9> block{};
             // Clears the 2 that an earlier failed row may have left. Only then does err=0 show
             // that this call fails without setting an error.
             devio::set_last_error(ErrorCode::Success);
             return devio::testing::sync_text(f2240->GetSurfaceTuningInfo(&block));
         },
         "fail err=0"},
        {"2250: counters in a short report", "00 00 01",
         [&] {
             std::uint32_t a = 0, b = 0, c = 0, d = 0;
             return devio::testing::sync_text(f2250->getAnalysisData(a, b, c, d));
         },
         "fail err=2"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Must come before the call, which sends its request and reads this answer at once.
        device->answer_with_payload(rig_bytes(row.answer));
        EXPECT_EQ(row.call(), row.expected);
    }
}

// When another program changes the thumbwheel's reporting, the feature queues a job that reads the
// status again. The held executor keeps such jobs until run_all, which lets the test put the end
// of the feature between the queueing and the run.
TEST(PointingClassThumbwheel, TheReReadRunsOnlyWhileTheFeatureLives) {
    auto held = std::make_shared<devio::testing::held_impl>();
    auto device = std::make_shared<feature_test_device>();
    device->answer_with_payload({0x01, 0x01, 0x00});
    auto thumb =
        std::make_shared<devio::Feature2150Thumbwheel>(0x2150, 3, device, devio::ProtocolVexil20);
    // Has to be set before the first foreign answer, since the queue is what the test inspects and
    // releases.
    thumb->set_reread_executor(devio::executor(held));
    pointing_class_listener l;
    pointing_class_subscribe<devio::IIFeature2150Thumbwheel::Event>(l, thumb);

    // Alive: the job reads the status and tells what it read.
    thumb->processUnexpectedResponse(2, 2, {0x00, 0x00});
    // The job is queued and nothing is sent yet, so the re-read does not happen inside the call
    // that delivers the answer.
    ASSERT_EQ(held->size(), 1u);
    EXPECT_TRUE(device->sent_data().empty());
    held->run_all();
    ASSERT_EQ(device->sent_data().size(), 1u);
    // The request is function 1, the status read, found in the upper half of byte 3.
    EXPECT_EQ(device->sent_data()[0][3] >> 4, 1);
    // The foreign answer carried 00 00, yet 1 and 1 are told: the values come from the re-read's
    // answer 01 01 00. The 2 in front is the id passed in with the foreign answer.
    EXPECT_EQ(l.heard, "thumb reporting 2 1 1");

    // Destroyed first: the job that was waiting sends nothing.
    thumb->processUnexpectedResponse(2, 2, {0x00, 0x00});
    ASSERT_EQ(held->size(), 1u);
    // Gives up the test's reference while the job waits. A job that owned the feature would keep
    // it alive and send a second request; the count below has to stay at the one request from the
    // first half.
    thumb.reset();
    held->run_all();
    EXPECT_EQ(device->sent_data().size(), 1u);
}

TEST(PointingClassAdjustableDpi, TheSetsLayoutComesFromDiscoverysVersion) {
    // Made without discovery, on a device without a root: the version stays unknown (255).
    auto device = std::make_shared<feature_test_device>();
    device->answer_with_payload({0x00, 0x00, 0x00});
    auto dpi = std::make_shared<devio::Feature2201AdjustableDPI>(0x2201, 3, device,
                                                                 devio::ProtocolVexil20);
    ASSERT_TRUE(dpi->SetSensorDPI(0x0640, 1, 2));
    EXPECT_EQ(dpi->version(), 255);
    ASSERT_FALSE(device->sent_data().empty());
    // Only the last report is looked at, so requests sent before the set itself do not matter.
    const Bytes sent = device->sent_data().back();
    // From byte 3 on: function 3 in the upper half of 0x3A, then the second argument (01), the dpi
    // 0x0640 high byte first (06 40) and the third argument (02). An unknown version thus gets the
    // layout with four payload bytes.
    EXPECT_EQ(Bytes(sent.begin() + 3, sent.begin() + 8), (Bytes{0x3A, 0x01, 0x06, 0x40, 0x02}));

    // Discovery's version is taken as it is: on this device the root cannot be asked, and a
    // version-1 device must not get the 4-byte layout.
    auto known = std::make_shared<devio::Feature2201AdjustableDPI>(0x2201, 3, device,
                                                                   devio::ProtocolVexil20);
    // The last argument is the version. It has to be set before the dpi, because the layout is
    // chosen when the set is sent.
    known->set_type_flags(false, false, false, 1);
    EXPECT_EQ(known->version(), 1);
    ASSERT_TRUE(known->SetSensorDPI(0x0640, 1, 2));
    const Bytes three = device->sent_data().back();
    // Four bytes of head and three of payload: the second argument and the two dpi bytes fill the
    // report, and the third argument is left out.
    EXPECT_EQ(three.size(), 7u);
    EXPECT_EQ(three[0], 0x10);
}

} // namespace
