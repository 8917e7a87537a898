// The headset classes on the feature rig: equalizer (0x8310) with its band pages and version,
// sidetone and bass tone (0x8300, 0x8305), jack detection (0x8320), polar pattern (0x8330),
// microphone blend (0x8350) and the headphone and gain adjustments (0x8360, 0x8370), their byte
// examples as call, event and foreign-answer rows over the real request engine and the
// simulator's scripts.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/features/ifeature_8300_sidetone.h"
#include "devio/features/ifeature_8305_bass_tone.h"
#include "devio/features/ifeature_8310_equalizer.h"
#include "devio/features/ifeature_8320_jack_detection.h"
#include "devio/features/ifeature_8330_microphone_polar_pattern.h"
#include "devio/features/ifeature_8350_microphone_blend_adjust.h"
#include "devio/features/ifeature_8360_microphone_headphone_adjust.h"
#include "devio/features/ifeature_8370_microphone_gain_adjust.h"
#include "devio/runtime/immediate_executor.h"
#include "ombi/platform/clock.h"
#include "support/feature_rig.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::testing::feature_rig;
using devio::testing::rig_heard;
using devio::testing::sync_text;
using audio_polar = devio::IIFeature8330MicrophonePolarPattern;
using audio_blend = devio::IIFeature8350MicrophoneBlendAdjust;

// Joins the values with commas and no brackets, so an empty vector gives an empty string and
// expectations such as "ok gains=" stop right after the equals sign. The cast lets one template
// print both integers and the enum lists of the polar pattern test.
template <class T>
std::string audio_list(const std::vector<T>& values) {
    std::string text;
    // A printed number has at least one digit, so the text is empty only before the first value
    // and no comma can lead the list.
    for (const T& v : values)
        text += (text.empty() ? "" : ",") + std::to_string(static_cast<long long>(v));
    return text;
}

// Whether the wire since `clear_requests` holds a request to the root (index 0).
bool audio_asked_root(feature_rig& rig) {
    // Byte 2 of a request is the feature index. The length test comes first so that a short
    // request is skipped and not read past its end.
    for (const auto& r : rig.model().requests()) {
        if (r.size() >= 4 && r[2] == 0)
            return true;
    }
    return false;
}

// One object takes the reports of seven features and writes them all to a single record. The
// leading word of each line ("sidetone", "bass", "jack level") is what tells the sources apart, so
// it must stay distinct when a callback is added.
struct headset_audio_listener
    : devio::Subscriber<devio::IIFeature8300Sidetone::Report>,
      devio::Subscriber<devio::IIFeature8305BassTone::Report>,
      devio::Subscriber<devio::IIFeature8320JackDetection::Report>,
      devio::Subscriber<audio_polar::Report>,
      devio::Subscriber<audio_blend::Report>,
      devio::Subscriber<devio::IIFeature8360MicrophoneHeadphoneAdjust::Report>,
      devio::Subscriber<devio::IIFeature8370MicrophoneGainAdjust::Report> {
    rig_heard heard;
    void onSidetoneChangeEvent(std::uint32_t a, std::uint32_t b, std::uint32_t c) override {
        heard.add("sidetone " + std::to_string(a) + " " + std::to_string(b) + " " +
                  std::to_string(c));
    }
    void onBassToneChangeEvent(std::uint32_t l) override { heard.add("bass " + std::to_string(l)); }
    void onJackChange(std::int16_t s, std::int16_t a) override {
        heard.add("jack " + std::to_string(s) + " " + std::to_string(a));
    }
    // The pattern is recorded as its number, not its name, so a value without a name of its own
    // still shows up in the expected text.
    void onMicPolarPatternChanged(audio_polar::PolarPattern p) override {
        heard.add("pattern " + std::to_string(p));
    }
    void onMicBlendLevelChanged(int a, int b, int c) override {
        heard.add("blend " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
    }
    void onMicModeChanged(int first, audio_blend::Mode mode) override {
        heard.add("mode " + std::to_string(first) + " " + std::to_string(mode));
    }
    // The flag prints as 1 or 0, and the levels are printed in full, trailing zeros included; the
    // expected rows have to spell those out.
    void onJackLevelChanged(int first, bool flag, std::vector<int> levels) override {
        heard.add("jack level " + std::to_string(first) + " " + std::to_string(flag) + " [" +
                  audio_list(levels) + "]");
    }
    void onMicLevelChanged(int first, bool flag, std::vector<int> levels) override {
        heard.add("mic level " + std::to_string(first) + " " + std::to_string(flag) + " [" +
                  audio_list(levels) + "]");
    }
};

// Event must be named by the caller, while T is deduced from the pointer. The listener has seven
// Subscriber bases, each with its own subscribe, so the qualified call is needed to pick one; an
// unqualified call would be ambiguous.
template <class Event, class T>
void audio_listen(headset_audio_listener& l, const std::shared_ptr<T>& producer) {
    l.devio::Subscriber<Event>::subscribe(producer, devio::immediate_executor());
}

// The vector starts with a -1 that no page in these tests contains. A failed read that leaves its
// output alone therefore prints "values=-1", while a good read shows that the old content was
// replaced and not appended to.
std::string audio_pages(devio::IFeature8310Equalizer& eq, std::int32_t start) {
    std::vector<std::int32_t> values = {-1};
    const bool ok = eq.getEQBandValues(start, values);
    return sync_text(ok) + " values=" + audio_list(values);
}

// Unlike the page helper, this one works on the caller's vector and does not clear it, because the
// gains read appends. What is printed is all that has gathered there, not just the latest answer.
std::string audio_gains(devio::IFeature8310Equalizer& eq, std::vector<std::int32_t>& gains) {
    const bool ok = eq.getEQGains(gains);
    return sync_text(ok) + " gains=" + audio_list(gains);
}

// The rows depend on their order: the first one fetches the description that later rows use from
// the cache. A page answer repeats the start band, then holds big-endian pairs, so 01 F4 is 500.
// From band 7 of 10 only bands 7, 8 and 9 remain, hence three values, with the trailing 7F 7F
// dropped. The six log lines counted at the end are one direct read, four page reads, including
// the two that fail, and one gains read.
TEST(EqualizerOnRig, TenBandsInPages) {
    devio::testing::xlog_line_capture log;
    feature_rig rig({0x8310});
    auto eq = rig.get<devio::IFeature8310Equalizer>();
    ASSERT_TRUE(eq);
    std::vector<std::int32_t> gains;
    // Starts at a value the device row does not return, so "state=1" can only come from the read.
    std::int32_t state = -1;
    // The description and each page are cached: each reaches the device once.
    rig.run_calls(
        0x8310,
        {
            {"the description",
             {{0, "", "0A 0C 01 F4 0C"}},
             [&] {
                 // The five answer bytes map in order to the five fields. Count, range and
                 // capabilities are 0A, 0C and 01; the minimum is signed, so F4 becomes -12, and
                 // 0C is the maximum of 12.
                 devio::IFeature8310Equalizer::EQInfo i;
                 const bool ok = eq->getEQInfo(&i);
                 return sync_text(ok, {{"count", i.count},
                                       {"range", i.dbRange},
                                       {"caps", i.capabilities},
                                       {"min", i.dbMin},
                                       {"max", i.dbMax}});
             },
             "ok count=10 range=12 caps=1 min=-12 max=12"},
            {"a full page is seven values",
             {{1, "00", "00 00 64 00 C8 01 2C 01 90 01 F4 02 58 02 BC"}},
             [&] { return audio_pages(*eq, 0); },
             "ok values=100,200,300,400,500,600,700"},
            {"the last page stops at the last band",
             {{1, "07", "07 03 20 03 84 03 E8 7F 7F"}},
             [&] { return audio_pages(*eq, 7); },
             "ok values=800,900,1000"},
            {"band 10 is none", {}, [&] { return audio_pages(*eq, 10); }, "fail err=0 values=-1"},
            {"band -1 is none", {}, [&] { return audio_pages(*eq, -1); }, "fail err=0 values=-1"},
            // The answer fills its report: past the three bytes the device set come zeros.
            {"one gain per band",
             {{2, "", "FA 00 06"}},
             [&] { return audio_gains(*eq, gains); },
             "ok gains=-6,0,6,0,0,0,0,0,0,0"},
            {"gains go out as their low bytes",
             {{3, "01 F4 00 0C", ""}},
             [&] {
                 // The first argument goes out as the leading byte, then one byte for each gain:
                 // -12 is sent as F4, 0 as 00 and 12 as 0C.
                 return sync_text(eq->setEQGains(1, {-12, 0, 12}));
             },
             "ok"},
            {"the state",
             {{4, "", "01"}},
             [&] {
                 // The read has a statement of its own because C++ does not fix the order in which
                 // function arguments are evaluated. Placed inside the sync_text call, it could
                 // run after the state had already been copied into the list.
                 const bool ok = eq->getEQState(&state);
                 return sync_text(ok, {{"state", state}});
             },
             "ok state=1"},
            {"state 1", {{5, "01", ""}}, [&] { return sync_text(eq->setEQState(1)); }, "ok"},
            {"state 2 is refused", {}, [&] { return sync_text(eq->setEQState(2)); }, "fail err=46"},
            {"state -1 is refused",
             {},
             [&] { return sync_text(eq->setEQState(-1)); },
             "fail err=46"},
        });
    // Once per read of the description, the cached ones of the page and gain reads too.
    EXPECT_EQ(log.lines_containing("Feature8310Equalizer::getEQInfo(count = 10, dbRange = 12, "
                                   "capabilities = 1, dbMin = -12, dbMax = 12)")
                  .size(),
              6u);
}

// The band count from the description limits the gains read: with three bands the fourth byte, 09,
// is left out. The second row scripts no description, since the first row has already cached it.
TEST(EqualizerOnRig, ThreeBandsAndNone) {
    feature_rig three({0x8310});
    auto eq = three.get<devio::IFeature8310Equalizer>();
    ASSERT_TRUE(eq);
    std::vector<std::int32_t> gains;
    three.run_calls(0x8310, {
                                {"three bands",
                                 {{0, "", "03 0C 00 F4 0C"}, {2, "", "FA 00 06 09"}},
                                 [&] { return audio_gains(*eq, gains); },
                                 "ok gains=-6,0,6"},
                                {"a second read appends",
                                 {{2, "", "FA 00 06"}},
                                 [&] { return audio_gains(*eq, gains); },
                                 "ok gains=-6,0,6,-6,0,6"},
                            });

    // A second rig is needed because the first equalizer keeps its cached description of three
    // bands and would not ask for another.
    feature_rig none({0x8310});
    auto empty = none.get<devio::IFeature8310Equalizer>();
    ASSERT_TRUE(empty);
    // The rows above left six gains in the shared vector. Without this the zero-band read would
    // print them, although it appends nothing itself.
    gains.clear();
    // With a count of 0 even band 0 lies past the end, so the page read fails without a page
    // request. A description with no bands is cached like any other, which is why the second row
    // scripts only the gains request.
    none.run_calls(0x8310, {
                               {"no bands: no page",
                                {{0, "", "00 0C 00 F4 0C"}},
                                [&] { return audio_pages(*empty, 0); },
                                "fail err=0 values=-1"},
                               {"no bands: the gains read appends nothing",
                                {{2, "", "FA 00 06"}},
                                [&] { return audio_gains(*empty, gains); },
                                "ok gains="},
                           });
}

// The rig is given version 3 for its one feature, and the test checks that the version is answered
// from what was learned at set-up, without new traffic.
TEST(EqualizerOnRig, TheVersionIsDiscoverysAndAsksTheRootNothing) {
    feature_rig rig({0x8310}, ombi::platform::real_clock(), std::vector<std::uint8_t>{3});
    auto eq = rig.get<devio::IFeature8310Equalizer>();
    ASSERT_TRUE(eq);
    // version() is called through the general feature interface, so the equalizer pointer is cast
    // across to it. The cast gives null if the object does not implement that interface, hence the
    // assertion before use.
    auto* feature = dynamic_cast<devio::IFeature*>(eq.get());
    ASSERT_TRUE(feature);
    // Has to come after the feature was obtained: requests sent while setting up would otherwise
    // count against the checks below.
    rig.model().clear_requests();
    EXPECT_EQ(feature->version(), 3);
    // Read twice so that a value fetched lazily or spent on first use would be noticed as well.
    EXPECT_EQ(feature->version(), 3);
    EXPECT_FALSE(audio_asked_root(rig));
    EXPECT_TRUE(rig.model().requests().empty());
}

// Member order matters. The rig comes first because the feature pointers are initialised from it,
// and the listener comes last so that it is destroyed before the features it subscribed to. A
// feature that could not be obtained shows up as a null pointer, so each test asserts the ones it
// uses before calling them.
struct HeadsetAudioRig : ::testing::Test {
    feature_rig rig{{0x8300, 0x8305, 0x8320, 0x8330, 0x8350, 0x8360, 0x8370}};
    std::shared_ptr<devio::IFeature8300Sidetone> sidetone = rig.get<devio::IFeature8300Sidetone>();
    std::shared_ptr<devio::IFeature8305BassTone> bass = rig.get<devio::IFeature8305BassTone>();
    std::shared_ptr<devio::IFeature8320JackDetection> jack =
        rig.get<devio::IFeature8320JackDetection>();
    std::shared_ptr<devio::IFeature8330MicrophonePolarPattern> polar =
        rig.get<devio::IFeature8330MicrophonePolarPattern>();
    std::shared_ptr<devio::IFeature8350MicrophoneBlendAdjust> blend =
        rig.get<devio::IFeature8350MicrophoneBlendAdjust>();
    std::shared_ptr<devio::IFeature8360MicrophoneHeadphoneAdjust> headphone =
        rig.get<devio::IFeature8360MicrophoneHeadphoneAdjust>();
    std::shared_ptr<devio::IFeature8370MicrophoneGainAdjust> gain =
        rig.get<devio::IFeature8370MicrophoneGainAdjust>();
    headset_audio_listener listener;

    // Hands the event and foreign-answer runs a way to collect what the listener recorded. Rows
    // that expect "" after a row with text rely on take() leaving the record empty. The returned
    // function holds a pointer to the fixture and must not outlive the test.
    std::function<std::string()> heard() {
        return [this] { return listener.heard.take(); };
    }
};

TEST_F(HeadsetAudioRig, SidetoneAndBassTone) {
    ASSERT_TRUE(sidetone && bass);
    devio::testing::xlog_line_capture log;
    // Shared by the level and mute reads here and by the bass tone read further down; each row
    // overwrites it before printing.
    std::int32_t level = -1;
    rig.run_calls(0x8300, {
                              {"the level",
                               {{0, "", "05"}},
                               [&] {
                                   const bool ok = sidetone->getSidetoneLevel(&level);
                                   return sync_text(ok, {{"level", level}});
                               },
                               "ok level=5"},
                              {"the mute statuses",
                               {{2, "", "03"}},
                               [&] {
                                   const bool ok = sidetone->getSidetoneMute(&level);
                                   return sync_text(ok, {{"statuses", level}});
                               },
                               "ok statuses=3"},
                              {"a level of 0",
                               {{1, "00", ""}},
                               [&] { return sync_text(sidetone->setSidetoneLevel(0)); },
                               "ok"},
                              {"mute bytes in their order",
                               {{3, "01 00", ""}},
                               [&] { return sync_text(sidetone->setSidetoneMute(1, 0)); },
                               "ok"},
                              {"a refused set still logged first",
                               {{1, "07", "", 5}},
                               [&] { return sync_text(sidetone->setSidetoneLevel(7)); },
                               "fail err=49"},
                          });
    rig.run_calls(0x8305, {
                              {"the level",
                               {{0, "", "FF"}},
                               [&] {
                                   // The byte is widened without a sign, so FF reads as 255 and
                                   // not as -1, unlike the equalizer's gains.
                                   const bool ok = bass->getBassToneLevel(&level);
                                   return sync_text(ok, {{"level", level}});
                               },
                               "ok level=255"},
                              {"a level of 255",
                               {{1, "FF", ""}},
                               [&] { return sync_text(bass->setBassToneLevel(255)); },
                               "ok"},
                          });
    EXPECT_EQ(log.lines_containing("Feature8300Sidetone::getSidetoneLevel(level = 5)").size(), 1u);
    EXPECT_EQ(log.lines_containing("Feature8300Sidetone::getSidetoneMute(statuses = 3)").size(),
              1u);
    EXPECT_EQ(log.lines_containing("Feature8300Sidetone::setSidetoneLevel(level = 0)").size(), 1u);
    // This set was answered with an error, yet its line is expected once: the log line is written
    // whatever the device replies.
    EXPECT_EQ(log.lines_containing("Feature8300Sidetone::setSidetoneLevel(level = 7)").size(), 1u);
    EXPECT_EQ(log.lines_containing("Feature8305BassTone::getBassToneLevel(level = 255)").size(),
              1u);
    EXPECT_EQ(log.lines_containing("Feature8305BassTone::setBassToneLevel(level = 255)").size(),
              1u);

    // Subscribing only now keeps the call rows above from leaving anything in the record that the
    // event rows compare.
    audio_listen<devio::IIFeature8300Sidetone::Report>(listener, sidetone);
    audio_listen<devio::IIFeature8305BassTone::Report>(listener, bass);
    // Both rows carry the same bytes and differ only in the function number, so the silence of the
    // second shows that the function selects the report, not the payload.
    rig.run_events(
        0x8300, {{"a change", 0, "05 01 00", "sidetone 5 1 0"}, {"function 1", 1, "05 01 00", ""}},
        heard());
    rig.run_events(0x8305,
                   {{"a change", 0, "09 00 00", "bass 9"}, {"function 1", 1, "09 00 00", ""}},
                   heard());
    // The listener is still subscribed from above, which gives the empty expectation its meaning:
    // the answer to another program's set must not be reported as a change.
    rig.run_foreign(0x8300, {{"another program's set", 1, 2, "05", ""}}, heard());
}

TEST_F(HeadsetAudioRig, JackDetection) {
    ASSERT_TRUE(jack);
    devio::testing::xlog_line_capture log;
    // A status byte arrives as 0 to 255 in a 16-bit signed integer, so -1 cannot be a decoded
    // value and marks an output that was never written.
    std::int16_t statuses = -1, available = -1;
    rig.run_calls(0x8320,
                  {
                      {"statuses and availability",
                       {{0, "", "03 01"}},
                       [&] {
                           const bool ok = jack->getJackStatus(&statuses, &available);
                           return sync_text(ok, {{"statuses", statuses}, {"available", available}});
                       },
                       "ok statuses=3 available=1"},
                      {"no sign",
                       {{0, "", "80 FF"}},
                       [&] {
                           const bool ok = jack->getJackStatus(&statuses, &available);
                           return sync_text(ok, {{"statuses", statuses}, {"available", available}});
                       },
                       "ok statuses=128 available=255"},
                  });
    // The searched text includes the values 3 and 1, so the second read, which gave 128 and 255,
    // does not match and the count stays at one.
    EXPECT_EQ(log.lines_containing("Feature8320JackDetection::getJackStatus(jackStatuses = 3, "
                                   "jackAvailable = 1)")
                  .size(),
              1u);
    audio_listen<devio::IIFeature8320JackDetection::Report>(listener, jack);
    rig.run_events(
        0x8320, {{"not sign-extended", 0, "80 FF", "jack 128 255"}, {"function 1", 1, "80 FF", ""}},
        heard());
}

// The supported patterns come as a bit mask in which bit n stands for pattern n+1. 0x05 has bits 0
// and 2 set and gives 1 and 3; 0x30 has only bits 4 and 5 set and gives an empty list, still with
// success.
TEST_F(HeadsetAudioRig, PolarPattern) {
    ASSERT_TRUE(polar);
    std::vector<audio_polar::PolarPattern> patterns;
    // Starts at a listed pattern, so the "pattern=0" of the unknown-byte row must have been
    // written by the read itself.
    audio_polar::PolarPattern p = audio_polar::Omnidirectional;
    auto supported = [&] {
        // Cleared before each read so that a row shows its own mask only and does not depend on
        // the rows before it.
        patterns.clear();
        const bool ok = polar->getSupportedPolarPatterns(patterns);
        return sync_text(ok) + " patterns=" + audio_list(patterns);
    };
    rig.run_calls(0x8330,
                  {
                      {"all four in order", {{0, "", "0F"}}, supported, "ok patterns=1,2,3,4"},
                      {"bits 4-7 are none", {{0, "", "30"}}, supported, "ok patterns="},
                      {"0x05", {{0, "", "05"}}, supported, "ok patterns=1,3"},
                      {"byte 7 is unknown",
                       {{1, "", "07"}},
                       [&] {
                           const bool ok = polar->getPolarPattern(&p);
                           return sync_text(ok, {{"pattern", p}});
                       },
                       "ok pattern=0"},
                      {"a set answers the pattern in effect",
                       {{2, "03", "02"}},
                       [&] {
                           // The request asks for 3 but the scripted device answers 02, and the
                           // output follows the answer. Callers must use the returned pattern, not
                           // the one they asked for.
                           const bool ok = polar->setPolarPattern(audio_polar::Bidirectional, &p);
                           return sync_text(ok, {{"pattern", p}});
                       },
                       "ok pattern=2"},
                  });
    EXPECT_EQ(polar->polarPatternName(audio_polar::Cardioid_Stereo), "Cardioid_Stereo");
    EXPECT_EQ(polar->polarPatternName(audio_polar::Omnidirectional), "Omnidirectional");
    EXPECT_EQ(polar->polarPatternName(static_cast<audio_polar::PolarPattern>(9)), "Unknown");
    // Byte and pattern convert both ways: 3 gives Bidirectional, and Bidirectional gives 3 again
    // below. Bytes outside the list, here 0 and 200, become Unknown and raise no error.
    EXPECT_EQ(polar->polarPatternFromByte(3), audio_polar::Bidirectional);
    EXPECT_EQ(polar->polarPatternFromByte(0), audio_polar::Unknown);
    EXPECT_EQ(polar->polarPatternFromByte(200), audio_polar::Unknown);
    EXPECT_EQ(polar->polarPatternValue(audio_polar::Bidirectional), 3);
    audio_listen<audio_polar::Report>(listener, polar);
    rig.run_events(0x8330,
                   {
                       {"cardioid mono", 0, "02", "pattern 2"},
                       {"zero is unknown, still told", 0, "00", "pattern 0"},
                       {"function 1", 1, "02", ""},
                   },
                   heard());
}

TEST_F(HeadsetAudioRig, MicrophoneBlend) {
    ASSERT_TRUE(blend);
    std::int32_t first = -1, second = -1, value = -1;
    bool flag = false;
    audio_blend::Mode mode = audio_blend::MicrophoneGain;
    // The blend call is passed as the argument, so it has finished and filled the captured
    // variables before this body reads them. That is why the call can be nested here.
    auto level_text = [&](bool ok) {
        return sync_text(ok,
                         {{"first", first}, {"second", second}, {"flag", flag}, {"value", value}});
    };
    rig.run_calls(
        0x8350,
        {
            {"information",
             {{0, "", "04"}},
             [&] {
                 const bool ok = blend->GetInfo(value);
                 return sync_text(ok, {{"info", value}});
             },
             "ok info=4"},
            {"a level read: flag in byte 2",
             {{1, "01 02", "01 02 01 32"}},
             [&] { return level_text(blend->GetMicBlendLevel(1, 2, first, second, flag, value)); },
             "ok first=1 second=2 flag=1 value=50"},
            {"a level write: flag in byte 3",
             {{2, "01 02 03", "01 02 01 32"}},
             [&] {
                 // The answer is the same 01 02 01 32 as for the read, but the last two bytes swap
                 // roles: here byte 2 is the value, 1, and byte 3 is the flag, set because 32 is
                 // not zero. For the read, byte 2 is the flag and byte 3 gives 50. The two
                 // decoders must not be merged.
                 return level_text(blend->SetMicBlendLevel(1, 2, 3, first, second, flag, value));
             },
             "ok first=1 second=2 flag=1 value=1"},
            {"a byte setting",
             {{3, "", "09"}},
             [&] {
                 const bool ok = blend->GetByteSetting(value);
                 return sync_text(ok, {{"setting", value}});
             },
             "ok setting=9"},
            {"a byte pair",
             {{4, "05", "06 07"}},
             [&] {
                 const bool ok = blend->GetBytePair(5, first, second);
                 return sync_text(ok, {{"first", first}, {"second", second}});
             },
             "ok first=6 second=7"},
            {"a mode read",
             {{5, "00", "00 01"}},
             [&] {
                 const bool ok = blend->GetMicMode(0, first, mode);
                 return sync_text(ok, {{"first", first}, {"mode", mode}});
             },
             "ok first=0 mode=1"},
            {"an unlisted mode passes",
             {{6, "00 02", "00 07"}},
             [&] {
                 // Mode 2 is requested and 7 comes back. The number is handed on unchanged,
                 // whereas the polar pattern feature turns an unlisted byte into Unknown, so
                 // callers must be ready for modes outside the enum.
                 const bool ok = blend->SetMicMode(0, audio_blend::SidetoneBlend, first, mode);
                 return sync_text(ok, {{"first", first}, {"mode", mode}});
             },
             "ok first=0 mode=7"},
        });
    // Relies on the last row above having left the unlisted 7 in mode; a row added after it could
    // change the result.
    EXPECT_EQ(blend->ModeName(mode), "UNKNOWN MODE");
    EXPECT_EQ(blend->ModeName(audio_blend::HeadphoneVolume), "Headphone Volume");
    EXPECT_EQ(blend->ModeName(audio_blend::MicrophoneGain), "Microphone Gain");
    EXPECT_EQ(blend->ModeName(audio_blend::SidetoneBlend), "Sidetone Blend");
    audio_listen<audio_blend::Report>(listener, blend);
    // This feature reports through two functions, 0 for levels and 1 for modes. The third row
    // repeats the mode bytes under function 2 and must stay unheard.
    rig.run_events(0x8350,
                   {
                       {"a level", 0, "01 02 03", "blend 1 2 3"},
                       {"a mode", 1, "03 01", "mode 3 1"},
                       {"function 2", 2, "03 01", ""},
                   },
                   heard());
}

TEST_F(HeadsetAudioRig, HeadphoneAndGainAdjust) {
    ASSERT_TRUE(headphone && gain);
    int r0 = -1, r1 = -1, r2 = -1, r3 = -1;
    // Prints all four outputs even when a request fills fewer, so the rows also show which outputs
    // a call leaves untouched.
    auto four = [&](bool ok) {
        return sync_text(ok, {{"r0", r0}, {"r1", r1}, {"r2", r2}, {"r3", r3}});
    };
    // Both features share the same functions, request bytes and answers, so one table runs against
    // each in turn.
    for (std::uint16_t id : {std::uint16_t{0x8360}, std::uint16_t{0x8370}}) {
        // Adds the id to failure messages in decimal: 33632 is 0x8360 and 33648 is 0x8370.
        SCOPED_TRACE(id);
        devio::IIFeature8360MicrophoneHeadphoneAdjust* h = headphone.get();
        devio::IIFeature8370MicrophoneGainAdjust* g = gain.get();
        // The operation is a generic lambda because the two interfaces are different types. Both
        // branches are compiled on each use, so a method called in a row has to exist on both
        // interfaces and give the same result type.
        auto call = [&](auto op) { return id == 0x8360 ? op(*h) : op(*g); };
        // Needed on every pass: the first pass ends with 255, 128, 1 and 13, while the two-value
        // row expects r2 and r3 to be -1 still.
        r0 = r1 = r2 = r3 = -1;
        rig.run_calls(
            id,
            {
                {"information without parameters",
                 {{0, "", "0B"}},
                 [&] {
                     return call([&](auto& f) {
                         const bool ok = f.GetInfo(r0);
                         return sync_text(ok, {{"info", r0}});
                     });
                 },
                 "ok info=11"},
                {"one byte, two values",
                 {{1, "01", "0A 0B"}},
                 [&] { return call([&](auto& f) { return four(f.Request1(1, r0, r1)); }); },
                 "ok r0=10 r1=11 r2=-1 r3=-1"},
                {"two bytes, four values",
                 {{2, "01 02", "0A 0B 0C 0D"}},
                 [&] {
                     return call([&](auto& f) { return four(f.Request2(1, 2, r0, r1, r2, r3)); });
                 },
                 "ok r0=10 r1=11 r2=12 r3=13"},
                {"three bytes, three values",
                 {{3, "01 02 03", "FF 80 01"}},
                 [&] {
                     // This request has three outputs, so the expected r3=13 is left over from the
                     // row before; the rows cannot be reordered on their own. The bytes are
                     // unsigned: FF is 255 and 80 is 128.
                     return call([&](auto& f) { return four(f.Request3(1, 2, 3, r0, r1, r2)); });
                 },
                 "ok r0=255 r1=128 r2=1 r3=13"},
            });
    }
    audio_listen<devio::IIFeature8360MicrophoneHeadphoneAdjust::Report>(listener, headphone);
    audio_listen<devio::IIFeature8370MicrophoneGainAdjust::Report>(listener, gain);
    // Twelve zeros. The event reports fourteen levels after its number and flag bytes, and the
    // rows set just the first two, 10 and 20 in hex, which print as 16 and 32.
    const std::string zeros = ",0,0,0,0,0,0,0,0,0,0,0,0";
    rig.run_events(
        0x8360,
        {
            {"a level change", 0, "02 01 10 20", "jack level 2 1 [16,32" + zeros + "]"},
            {"only 1 sets the flag", 0, "02 02 10 20", "jack level 2 0 [16,32" + zeros + "]"},
            {"function 1", 1, "02 01 10 20", ""},
        },
        heard());
    // The flag is true for the byte 01 alone, so FF gives 0 here just as 02 does above. With no
    // level bytes sent, all fourteen levels are still reported, as zeros.
    rig.run_events(0x8370,
                   {
                       {"a level change", 0, "02 01 10 20", "mic level 2 1 [16,32" + zeros + "]"},
                       {"FF is no flag", 0, "02 FF", "mic level 2 0 [0,0,0,0,0,0,0,0,0,0,0,0,0,0]"},
                   },
                   heard());
}

} // namespace
