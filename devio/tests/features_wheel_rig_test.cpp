// The high-resolution wheel (0x2121), the ratchet wheel (0x2130) and the thumbwheel (0x2150)
// on the feature rig: calls, the wheels' reports, and other programs' sets and reads; the
// thumbwheel's fresh read of the reporting mode after another program's set.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devio/features/ifeature_2121_hires_wheel.h"
#include "devio/features/ifeature_2130_ratchet_wheel.h"
#include "devio/features/ifeature_2150_thumbwheel.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "ombi/testing/eventually.h"
#include "support/feature_rig.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::Byte;
using devio::testing::feature_rig;
using devio::testing::rig_heard;
using devio::testing::rig_hex;
using devio::testing::sync_text;

// Turns callbacks from three event streams into lines of text in heard, so that a test row can
// compare what arrived with one string. Each base brings its own subscribe, which is why the test
// below has to name the base for each subscription.
struct wheel_rig_hires_listener : devio::Subscriber<devio::IIFeature2121HiResWheel::Report>,
                                  devio::Subscriber<devio::IIFeature2121HiResWheel::SettingChange>,
                                  devio::Subscriber<devio::IIFeature2121HiResWheel::RatchetSwitch> {
    // In the foreign rows this follows another program's read of function 4; swid tells which
    // program asked, and data is that answer's bytes, written as hex.
    void onGetAnalyticsData(unsigned int swid, std::vector<Byte> data) override {
        heard.add("analytics swid=" + std::to_string(swid) + " " + rig_hex(data));
    }
    // The row "13 FF FE 00 05" shows the decoding: the first byte gives flag 1 and value 3, FF FE
    // is the signed 16-bit number -2 with its high byte first, and 00 05 is 5.
    void onWheelMovement(bool flag, unsigned int value, int first, int second) override {
        heard.add("move flag=" + std::to_string(flag) + " value=" + std::to_string(value) + " " +
                  std::to_string(first) + " " + std::to_string(second));
    }
    // F3 comes last in the parameter list, after V1 and V2, but is printed straight after F2. The
    // digits therefore run from bit 0 upwards: a first byte of 0D, binary 1101, reads as F=1011.
    void onSettingChange(unsigned int swid, bool F0, bool F1, bool F2, unsigned int V1,
                         unsigned int V2, bool F3) override {
        heard.add("setting swid=" + std::to_string(swid) + " F=" + std::to_string(F0) +
                  std::to_string(F1) + std::to_string(F2) + std::to_string(F3) +
                  " V1=" + std::to_string(V1) + " V2=" + std::to_string(V2));
    }
    void onRatchetSwitch(bool state) override { heard.add("ratchet " + std::to_string(state)); }
    rig_heard heard;
};

TEST(HiResWheelOnRig, CallsEventsAndForeignAnswers) {
    feature_rig rig({0x2121});
    auto wheel = rig.get<devio::IFeature2121HiResWheel>();
    ASSERT_TRUE(wheel);
    // Shared by a row below as its call. V1 and V2 start at -1, a value no answer byte can give,
    // so an output left unwritten shows up in the text.
    auto mode6 = [&] {
        bool f0 = false, f1 = false, f2 = false, f3 = false;
        std::int32_t v1 = -1, v2 = -1;
        // The argument order is F0, F1, F2, V1, V2, F3, with the fourth flag after the numbers.
        // Answer 0D 34 07 gives flags 1, 0, 1, 1 from bits 0 to 3, then 0x34 = 52 and 7.
        const bool ok = wheel->GetWheelMode(&f0, &f1, &f2, &v1, &v2, &f3);
        return sync_text(ok,
                         {{"F0", f0}, {"F1", f1}, {"F2", f2}, {"F3", f3}, {"V1", v1}, {"V2", v2}});
    };
    // Each row holds a title, the exchanges with the device (function, request bytes, answer
    // bytes), the call to make and the text expected from it. An empty request string stands for a
    // call that sends no parameters.
    rig.run_calls(
        0x2121, {
                    // Asked with Cached::Yes: later calls are answered from the device's cache.
                    {"capability: bits 5-7 of byte 1 are not handed out",
                     {{0, "", "07 FF 02 03"}},
                     [&] {
                         std::int32_t c0 = -1, c2 = -1, c3 = -1;
                         // The five flags are packed into one decimal number below, k[0] being the
                         // rightmost digit. With byte 1 at FF all five are set and K is 11111; a
                         // single missing flag would leave a 0 in its own place.
                         bool k[5] = {};
                         const bool ok = wheel->GetWheelCapability(&c0, &k[0], &k[1], &k[2], &k[3],
                                                                   &k[4], &c2, &c3);
                         return sync_text(
                             ok, {{"C0", c0},
                                  {"K", k[0] + k[1] * 10 + k[2] * 100 + k[3] * 1000 + k[4] * 10000},
                                  {"C2", c2},
                                  {"C3", c3}});
                     },
                     "ok C0=7 K=11111 C2=2 C3=3"},
                    {"mode, six outputs",
                     {{1, "", "0D 34 07"}},
                     mode6,
                     "ok F0=1 F1=0 F2=1 F3=1 V1=52 V2=7"},
                    {"mode, four outputs",
                     {{1, "", "0F 01 02"}},
                     [&] {
                         // This overload has no outputs for F2 and F3. The scripted 0F has bits 2
                         // and 3 set as well, and the call still succeeds with just F0, F1, V1 and
                         // V2 filled.
                         bool f0 = false, f1 = false;
                         std::int32_t v1 = -1, v2 = -1;
                         const bool ok = wheel->GetWheelMode(&f0, &f1, &v1, &v2);
                         return sync_text(ok, {{"F0", f0}, {"F1", f1}, {"V1", v1}, {"V2", v2}});
                     },
                     "ok F0=1 F1=1 V1=1 V2=2"},
                    {"set, six inputs: low 8 bits of V1",
                     {{2, "0D 34 07", "0D 34 07"}},
                     [&] {
                         bool f[4] = {};
                         std::int32_t v1 = -1, v2 = -1;
                         // The flags 1, 0, 1, 1 become 0D, and 0x1234 is cut to its low byte 34,
                         // so the request is 0D 34 07. The outputs are filled from the answer: V1
                         // comes back as 52, not as 0x1234.
                         const bool ok = wheel->SetWheelMode(true, false, true, 0x1234, 7, true,
                                                             &f[0], &f[1], &f[2], &v1, &v2, &f[3]);
                         return sync_text(ok, {{"F3", f[3]}, {"V1", v1}, {"V2", v2}});
                     },
                     "ok F3=1 V1=52 V2=7"},
                    {"set, four inputs: F2 and F3 go out as 0 whatever the device holds",
                     {{2, "03 FF 02", "0F FF 02"}},
                     [&] {
                         bool f0 = false, f1 = false;
                         std::int32_t v1 = -1, v2 = -1;
                         // F0 and F1 make 03 and 0x1FF is cut to FF. A caller who wants F2 or F3
                         // to stay set must use the six-input overload, because this one sends
                         // both as 0 even though the device here answers 0F.
                         const bool ok =
                             wheel->SetWheelMode(true, true, 0x1FF, 2, &f0, &f1, &v1, &v2);
                         return sync_text(ok, {{"F0", f0}, {"F1", f1}, {"V1", v1}, {"V2", v2}});
                     },
                     "ok F0=1 F1=1 V1=255 V2=2"},
                    {"ratchet switch: bit 0 only",
                     {{3, "", "02"}},
                     [&] {
                         // Starts as true so that the expected 0 can only come from the call. The
                         // answer 02 has bit 1 set and bit 0 clear, which would read as on if the
                         // whole byte were tested.
                         bool s = true;
                         const bool ok = wheel->GetRatchetSwitchState(&s);
                         return sync_text(ok, {{"state", s}});
                     },
                     "ok state=0"},
                    {"analytics, every byte",
                     {{4, "", "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"}},
                     [&] {
                         // Filled with a byte beforehand: the expected text has no AA in it, so
                         // the call must replace the old contents and not append to them.
                         std::vector<Byte> data = {0xAA};
                         const bool ok = wheel->GetAnalyticsData(&data);
                         return ok ? "ok " + rig_hex(data) : sync_text(ok);
                     },
                     "ok 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"},
                    {"analytics without an output",
                     {{4, "", "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"}},
                     [&] { return sync_text(wheel->GetAnalyticsData(nullptr)); },
                     "ok"},
                });

    wheel_rig_hires_listener events;
    // The base is spelled out because a plain events.subscribe would be ambiguous between the
    // three Subscriber bases. Each event type needs its own subscription.
    events.devio::Subscriber<devio::IIFeature2121HiResWheel::Report>::subscribe(
        wheel, devio::immediate_executor());
    events.devio::Subscriber<devio::IIFeature2121HiResWheel::SettingChange>::subscribe(
        wheel, devio::immediate_executor());
    events.devio::Subscriber<devio::IIFeature2121HiResWheel::RatchetSwitch>::subscribe(
        wheel, devio::immediate_executor());
    // Passed to both the event rows and the foreign rows, which compare its text with their last
    // column; an empty string there means that no callback may have run.
    const auto heard = [&] { return events.heard.take(); };
    // The number after each title is the notification's, not a function's. Notification 0 is
    // movement and 1 is the ratchet switch, where bit 0 alone decides: 02 is off and 01 is on.
    // Notification 2 must reach no callback.
    rig.run_events(0x2121,
                   {
                       {"wheel movement", 0, "13 FF FE 00 05", "move flag=1 value=3 -2 5"},
                       {"ratchet switch off", 1, "02", "ratchet 0"},
                       {"ratchet switch on", 1, "01", "ratchet 1"},
                       {"another event", 2, "01", ""},
                   },
                   heard);
    // The two numbers are the function and the other program's swid. Only the set (2) and the
    // analytics read (4) are passed on to the listener; the other three reads must stay silent,
    // although their answers are well formed.
    rig.run_foreign(
        0x2121,
        {
            {"a mode set", 2, 2, "0D 34 07", "setting swid=2 F=1011 V1=52 V2=7"},
            {"an analytics read", 4, 2, "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F",
             "analytics swid=2 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"},
            {"a capability read", 0, 2, "07 FF 02 03", ""},
            {"a mode read", 1, 2, "0D 34 07", ""},
            {"a ratchet read", 3, 2, "01", ""},
        },
        heard);
}

TEST(RatchetWheelOnRig, CallsEventsAndForeignSets) {
    // Set up before the calls are made, since the test later counts the log lines that those calls
    // and the foreign read leave behind.
    devio::testing::xlog_line_capture log;
    feature_rig rig({0x2130});
    auto wheel = rig.get<devio::IFeature2130RatchetWheel>();
    ASSERT_TRUE(wheel);
    // In the second row divert 0x0101 is cut to 01 on its way out. The scripted answer is 00,
    // different from the argument, so that the log check below can tell the two apart.
    rig.run_calls(0x2130, {
                              {"mode",
                               {{0, "", "05"}},
                               [&] {
                                   std::uint16_t divert = 0;
                                   const bool ok = wheel->GetWheelMode(&divert);
                                   return sync_text(ok, {{"divert", divert}});
                               },
                               "ok divert=5"},
                              {"the low byte of divert",
                               {{1, "01", "00"}},
                               [&] { return sync_text(wheel->SetWheelMode(0x0101)); },
                               "ok"},
                          });
    // The text is matched exactly as logged, with two spaces before the equals sign and a comma
    // before the bracket. A change to the log format, however small, has to be made here too.
    EXPECT_EQ(log.lines_containing("Feature2130RatchetWheel::GetWheelMode(*divert  = 5, )").size(),
              1u);
    // The line shows the device's answer, not the argument.
    EXPECT_EQ(log.lines_containing("Feature2130RatchetWheel::SetWheelMode(divert = 0)").size(), 1u);

    // One subscription to Report brings both callbacks, so subscribe needs no base named here,
    // unlike in the listener with three bases.
    struct listener : devio::Subscriber<devio::IIFeature2130RatchetWheel::Report> {
        // Both values are signed 8-bit: FF arrives as -1 and 80 as -128. When the report carries
        // one byte, as in the row "05", the second value is 0.
        void onWheelMovement(int a, int b) override {
            heard.add("move " + std::to_string(a) + " " + std::to_string(b));
        }
        // Raised when another program sets the mode. In the foreign row the answer's single byte
        // 01 becomes divert 1, and swid 2 names the program that sent the set.
        void onModeChanged(std::uint32_t swid, std::uint16_t divert) override {
            heard.add("mode swid=" + std::to_string(swid) + " divert=" + std::to_string(divert));
        }
        rig_heard heard;
    } events;
    events.subscribe(wheel, devio::immediate_executor());
    const auto heard = [&] { return events.heard.take(); };
    rig.run_events(0x2130,
                   {
                       {"signed bytes", 0, "FF 02", "move -1 2"},
                       {"the extremes", 0, "80 7F", "move -128 127"},
                       {"one byte", 0, "05", "move 5 0"},
                       {"another event", 1, "FF 02", ""},
                   },
                   heard);
    // Function 1 is the set and function 0 the read. The read must leave the listener silent, but
    // it does leave one log line, which is counted next.
    rig.run_foreign(0x2130,
                    {
                        {"a set", 1, 2, "01", "mode swid=2 divert=1"},
                        {"a read is only logged", 0, 2, "01", ""},
                    },
                    heard);
    EXPECT_EQ(
        log.lines_containing("Feature2130RatchetWheel::onUnexpectedResponse(func=0, swid=0x2)")
            .size(),
        1u);
}

struct wheel_rig_thumb_listener : devio::Subscriber<devio::IIFeature2150Thumbwheel::Event> {
    // From the report 00 78 00 10 02 0E: word0 is 120, word2 is 16 and byte4 is 2. The three flags
    // are bits 1 to 3 of the last byte, so 0E gives 111 while 01 gives 000.
    void OnThumbwheelEvent(std::uint16_t word0, std::uint32_t word2, Byte byte4, bool b1, bool b2,
                           bool b3) override {
        heard.add("thumb " + std::to_string(word0) + " " + std::to_string(word2) + " " +
                  std::to_string(byte4) + " " + std::to_string(b1) + std::to_string(b2) +
                  std::to_string(b3));
    }
    // Follows another program's set. The last test shows that mode and flag come from a status
    // read made afterwards and not from the answer to that set.
    void OnThumbwheelReportingChanged(std::uint32_t swid, Byte mode, Byte flag) override {
        heard.add("reporting swid=" + std::to_string(swid) + " mode=" + std::to_string(mode) +
                  " flag=" + std::to_string(flag));
    }
    rig_heard heard;
};

TEST(ThumbwheelOnRig, CallsAndEvents) {
    devio::testing::xlog_line_capture log;
    feature_rig rig({0x2150});
    auto thumb = rig.get<devio::IFeature2150Thumbwheel>();
    ASSERT_TRUE(thumb);
    // Without withMode the mode pointer is null, and the range check on the mode is then skipped:
    // the answer 02 01 fails when the mode is asked for but succeeds when it is not, leaving mode
    // at its initial 0.
    auto status = [&](bool withMode) {
        bool mode = false, flag = false, b1 = false, b2 = false;
        // Reset before each call so that an error code left by an earlier one cannot appear in the
        // text. The row that expects "fail err=0" depends on it.
        devio::set_last_error(devio::ErrorCode::Success);
        const bool ok = thumb->GetThumbwheelStatus(withMode ? &mode : nullptr, &flag, &b1, &b2);
        return sync_text(ok, {{"mode", mode}, {"flag", flag}, {"b1", b1}, {"b2", b2}});
    };
    rig.run_calls(
        0x2150, {
                    {"information",
                     {{0, "", "00 78 00 10 01 0F 12 34"}},
                     [&] {
                         // The words are sent high byte first: 00 78 is 120, 00 10 is 16 and 12 34
                         // is 4660. Byte 4 gives one flag and byte 5 four, the latter packed as
                         // decimal digits with b[1] rightmost.
                         std::uint16_t w0 = 0, w2 = 0, w6 = 0;
                         bool b[5] = {};
                         const bool ok = thumb->GetThumbwheelInfo(&w0, &w2, &b[0], &b[1], &b[2],
                                                                  &b[3], &b[4], &w6);
                         return sync_text(ok, {{"w0", w0},
                                               {"w2", w2},
                                               {"b4.0", b[0]},
                                               {"b5", b[1] + b[2] * 10 + b[3] * 100 + b[4] * 1000},
                                               {"w6", w6}});
                     },
                     "ok w0=120 w2=16 b4.0=1 b5=1111 w6=4660"},
                    {"status",
                     {{1, "", "01 07"}},
                     [&] { return status(true); },
                     "ok mode=1 flag=1 b1=1 b2=1"},
                    // Refused without an error code of its own.
                    {"a mode of 2", {{1, "", "02 01"}}, [&] { return status(true); }, "fail err=0"},
                    {"a mode of 2 not asked for",
                     {{1, "", "02 01"}},
                     [&] { return status(false); },
                     "ok mode=0 flag=1 b1=0 b2=0"},
                    {"set reporting",
                     {{2, "01 00", ""}},
                     [&] { return sync_text(thumb->SetThumbwheelReporting(1, 0)); },
                     "ok"},
                });
    // Two rows answer with mode 2, yet just one line is expected, because the call with a null
    // mode pointer does not log the value.
    EXPECT_EQ(
        log.lines_containing("Feature2150Thumbwheel::GetThumbwheelStatus invalid reporting mode "
                             "value 2")
            .size(),
        1u);

    wheel_rig_thumb_listener events;
    events.subscribe(thumb, devio::immediate_executor());
    // word0 reaches the listener unsigned: FF 88 is 65416 and not -120. A consumer that wants a
    // direction from it has to do the conversion itself.
    rig.run_events(
        0x2150,
        {
            {"a report", 0, "00 78 00 10 02 0E", "thumb 120 16 2 111"},
            {"bit 0 of byte 5 is not a flag", 0, "00 78 00 10 02 01", "thumb 120 16 2 000"},
            {"the bits of word0 unchanged", 0, "FF 88 00 00 00 00", "thumb 65416 0 0 000"},
            {"another event", 1, "00 78 00 10 02 0E", ""},
        },
        [&] { return events.heard.take(); });
}

// Drives the simulator directly instead of through run_foreign, because the set's answer and the
// later status must carry different bytes. If the set's own answer were used, the text would read
// mode=0 flag=0.
TEST(ThumbwheelOnRig, AnotherProgramsSetIsReadAgainFromTheDevice) {
    feature_rig rig({0x2150});
    auto thumb = rig.get<devio::IFeature2150Thumbwheel>();
    ASSERT_TRUE(thumb);
    wheel_rig_thumb_listener events;
    events.subscribe(thumb, devio::immediate_executor());
    const devio::Byte index = rig.index_of(0x2150);

    // A read by another program leads to nothing.
    ombi::sim::script_entry read;
    read.function = 1;
    read.answer = {0x00, 0x00};
    read.times = 1;
    rig.model().script(0x2150, read);
    // The requests counted at the end start from here, before the foreign read, so a status read
    // wrongly set off by that one would be counted too.
    rig.model().clear_requests();
    // The arguments are swid, feature index and function. The foreign rows of the other tests put
    // the function before the swid, which is easy to mix up.
    rig.model().answer_foreign_request(2, index, 1);

    // Another program's set: the device's status afterwards says mode 1, flag 1, while the
    // set's own answer says 0 and 0.
    rig.model().clear_script(0x2150);
    ombi::sim::script_entry set;
    set.function = 2;
    set.answer = {0x00, 0x00};
    set.times = 1;
    rig.model().script(0x2150, set);
    ombi::sim::script_entry status;
    status.function = 1;
    status.answer = {0x01, 0x01};
    rig.model().script(0x2150, status);
    rig.model().answer_foreign_request(2, index, 2);
    std::string text;
    // The event needs a further exchange with the device after the set, so it may not be there
    // yet. The text is collected across attempts, and the wait ends as soon as something has been
    // heard.
    ASSERT_TRUE(ombi::testing::eventually([&] {
        text += events.heard.take();
        return !text.empty();
    }));
    EXPECT_EQ(text, "reporting swid=2 mode=1 flag=1");
    // Our one read of the status, after the set: none for the other program's read.
    int reads = 0;
    for (const auto& r : rig.model().requests()) {
        // Byte 2 of a request is the feature index and the upper four bits of byte 3 are the
        // function number. The size test comes first because it guards the reads of both bytes.
        if (r.size() >= 4 && r[2] == index && (r[3] >> 4) == 1)
            ++reads;
    }
    EXPECT_EQ(reads, 1);
}

} // namespace
