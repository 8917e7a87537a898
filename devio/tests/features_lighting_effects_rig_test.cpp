// The lighting-effects classes, colour LED effects (0x8070) and RGB effects (0x8071), on the
// feature rig: 0x8070's zone table read from the simulator's model (once, and again after a
// failed read), the sets it leads to, the version operations, the byte examples of both
// features as call rows, their events, and the supersede of queued effect sets.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/feature_8070_color_led_effects.h"
#include "devio/features/ifeature_8070_color_led_effects.h"
#include "devio/features/ifeature_8071_rgb_effects.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "ombi/platform/clock.h"
#include "ombi/testing/eventually.h"
#include "support/feature_rig.h"
#include "support/feature_test_device.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::Byte;
using devio::IIFeature8070ColorLEDEffects;
using devio::IIFeature8071RGBEffects;
using devio::testing::feature_rig;
using devio::testing::future_text;
using devio::testing::rig_bytes;
using devio::testing::rig_heard;
using devio::testing::rig_hex;
using devio::testing::sync_text;
using Bytes = std::vector<Byte>;

// Two zones of two effects each; effect 0x0020 is in both.
ombi::sim::device_description lighting_zones_description() {
    // Only the colour LED part is replaced; the rest stays as sim_description() gives it. A zone's
    // or effect's place in these lists is the index used on the wire, while SetZoneEffect takes
    // ids: zone id 2 is index 1, and effect 0x0020 is index 1 in the first zone but index 0 in the
    // second.
    ombi::sim::device_description d = devio::testing::sim_description();
    d.color_led.info1 = 0x0102;
    d.color_led.info2 = 0x0304;
    d.color_led.zones = {
        {0x0001, 0x11, {{0x0010, 0x0A0B, 0x0C0D}, {0x0020, 0, 0}}},
        {0x0002, 0x22, {{0x0020, 0, 0}, {0x0030, 0x0102, 0x0304}}},
    };
    return d;
}
// 1 info, 2 zone and 2 × 2 effect requests.
constexpr std::size_t k_lighting_table_requests = 7;

// The model records requests to other features too, so they are filtered by byte 2, which holds
// the feature's index on this device and not its id. The size test comes first to keep r[2] in
// range.
std::size_t lighting_requests_to(feature_rig& rig, std::uint16_t feature) {
    const Byte index = rig.index_of(feature);
    const auto requests = rig.model().requests();
    return static_cast<std::size_t>(
        std::count_if(requests.begin(), requests.end(),
                      [&](const ombi::sim::report& r) { return r.size() >= 4 && r[2] == index; }));
}

// The recorded sets as "zone.effect:first two parameter bytes".
std::string lighting_sets(feature_rig& rig) {
    std::string text;
    // Sets appear in the order the model took them; a refused set leaves no entry. Taking the
    // minimum keeps the range valid when a set has fewer than two parameter bytes.
    for (const auto& s : rig.model().color_led().sets) {
        text += (text.empty() ? "" : " ") + std::to_string(s.zone) + "." +
                std::to_string(s.effect) + ":" +
                rig_hex(Bytes(s.params.begin(),
                              s.params.begin() + std::min<std::size_t>(2, s.params.size())));
    }
    return text;
}

ombi::sim::script_entry lighting_refusal(int function, const std::string& params, int error) {
    ombi::sim::script_entry e;
    e.function = static_cast<std::uint8_t>(function);
    // Gives the opening bytes of the request to catch: "00" catches zone 0's set whatever effect
    // and parameters follow.
    e.params = rig_bytes(params);
    e.kind = ombi::sim::script_entry::outcome::error;
    e.error = static_cast<std::uint8_t>(error);
    // Used up after one match, so the same request gets the model's normal answer the next time.
    e.times = 1;
    return e;
}

struct LightingZonesRig : ::testing::Test {
    // Must stay above led: members are initialised in declaration order, and led is obtained from
    // the rig. The last argument is the feature's version, here 1.
    feature_rig rig{{0x8070}, ombi::platform::real_clock(), lighting_zones_description(), {1}};
    std::shared_ptr<devio::IFeature8070ColorLEDEffects> led =
        rig.get<devio::IFeature8070ColorLEDEffects>();
};

TEST_F(LightingZonesRig, TheTableIsReadOnceAndSetsFindTheirZonesById) {
    ASSERT_TRUE(led);
    rig.model().clear_requests();
    // The first set needs the table, so the seven reads go ahead of its own request. Zone id 2 and
    // effect id 0x0030 both resolve to index 1.
    ASSERT_TRUE(led->SetZoneEffect(0x0002, 0x0030, {0xAA, 0xBB}, false));
    EXPECT_EQ(lighting_requests_to(rig, 0x8070), k_lighting_table_requests + 1);
    EXPECT_EQ(lighting_sets(rig), "1.1:AA BB");

    rig.model().clear_requests();
    IIFeature8070ColorLEDEffects::ZoneInfo zone;
    ASSERT_TRUE(led->GetZoneInfo(1, &zone));
    // GetZoneInfo still asks the device for the zone itself; what the table saves is the other
    // seven requests.
    EXPECT_EQ(lighting_requests_to(rig, 0x8070), 1u) << "the table is not read again";
    EXPECT_EQ(zone.index, 1);
    EXPECT_EQ(zone.id, 2);
    EXPECT_EQ(zone.effect_count, 2);
    EXPECT_EQ(zone.info, 0x22);

    IIFeature8070ColorLEDEffects::EffectInfo effect;
    ASSERT_TRUE(led->GetZoneEffectInfo(0, 0, &effect));
    EXPECT_EQ(effect.id, 0x10);
    EXPECT_EQ(effect.info1, 0x0A0B);
    EXPECT_EQ(effect.info2, 0x0C0D);
    int count = -1, info1 = -1, info2 = -1;
    ASSERT_TRUE(led->GetInfo(&count, &info1, &info2));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(info1, 0x0102);
    EXPECT_EQ(info2, 0x0304);

    // Misses are decided from the table alone, so none of the next three calls sends anything.
    rig.model().clear_requests();
    EXPECT_FALSE(led->SetZoneEffect(0x0001, 0x0030, {}, false)) << "zone 1 lacks the effect";
    EXPECT_FALSE(led->SetZoneEffect(0x0009, 0x0010, {}, false));
    EXPECT_FALSE(led->GetZoneInfo(2, &zone)) << "beyond the table";
    EXPECT_EQ(lighting_requests_to(rig, 0x8070), 0u);

    // The same effect id resolves separately in each zone: index 1 in zone 0 and index 0 in zone
    // 1. The earlier set is still listed because clear_requests() does not clear the recorded
    // sets.
    ASSERT_TRUE(led->SetEffectForAllZones(0x0020, {0x01}, false));
    EXPECT_EQ(lighting_sets(rig), "1.1:AA BB 0.1:01 1.0:01");
    rig.model().clear_requests();
    // Finding no zone with the effect is a success here, unlike in SetZoneEffect, where a missing
    // zone or effect is a failure.
    EXPECT_TRUE(led->SetEffectForAllZones(0x0099, {0x01}, false)) << "nothing matched";
    EXPECT_EQ(lighting_requests_to(rig, 0x8070), 0u);

    EXPECT_EQ(future_text(led->SetZoneEffectAsync(0x0001, 0x0010, {0x05})), "ok");
    EXPECT_EQ(lighting_sets(rig), "1.1:AA BB 0.1:01 1.0:01 0.0:05");
}

TEST_F(LightingZonesRig, ATableReadThatFailsIsClearedAndReadAgain) {
    ASSERT_TRUE(led);
    // The last zone's last effect is refused once: the table must not keep the zones before it.
    rig.model().script(0x8070, lighting_refusal(2, "01 01", 5));
    rig.model().clear_requests();
    // The refused request is the last of the seven, so the full count still goes out, but no set
    // follows. The device's error 5 surfaces as last error 49.
    EXPECT_EQ(sync_text(led->SetZoneEffect(0x0001, 0x0010, {}, false)), "fail err=49");
    EXPECT_EQ(lighting_requests_to(rig, 0x8070), k_lighting_table_requests);
    EXPECT_EQ(lighting_sets(rig), "");

    rig.model().clear_requests();
    IIFeature8070ColorLEDEffects::ZoneInfo zone;
    EXPECT_FALSE(led->GetZoneInfo(5, &zone));
    EXPECT_EQ(lighting_requests_to(rig, 0x8070), k_lighting_table_requests)
        << "read again in whole, and the index is still beyond it";

    rig.model().clear_requests();
    ASSERT_TRUE(led->SetZoneEffect(0x0001, 0x0010, {0x07}, false));
    EXPECT_EQ(lighting_requests_to(rig, 0x8070), 1u);
    EXPECT_EQ(lighting_sets(rig), "0.0:07");
}

TEST_F(LightingZonesRig, FailedSetsAndMissingEffectsAreFailures) {
    ASSERT_TRUE(led);
    // A table that cannot be read: the asynchronous set fails with the read's error.
    rig.model().script(0x8070, lighting_refusal(0, "", 5));
    EXPECT_EQ(future_text(led->SetZoneEffectAsync(0x0001, 0x0010, {})), "fail err=49");

    rig.model().clear_requests();
    // The failure before left no table, so this call reads it first and then finds that zone 1 has
    // no such effect. Error 46 is also what an index outside a byte gives below, while 49 comes
    // from a refusal by the device.
    EXPECT_EQ(future_text(led->SetZoneEffectAsync(0x0001, 0x0030, {})), "fail err=46")
        << "no zone 1 effect 0x30";
    EXPECT_EQ(lighting_requests_to(rig, 0x8070), k_lighting_table_requests)
        << "the table read, no set";

    // Zone 0's set is refused; zone 1's still goes out, and the whole call is a failure.
    rig.model().script(0x8070, lighting_refusal(3, "00", 5));
    rig.model().clear_requests();
    EXPECT_EQ(sync_text(led->SetEffectForAllZones(0x0020, {0x01}, false)), "fail err=49");
    EXPECT_EQ(lighting_requests_to(rig, 0x8070), 2u);
    EXPECT_EQ(lighting_sets(rig), "1.0:01");

    // Indexes the wire's byte cannot carry.
    rig.model().clear_requests();
    // Cut to a byte, 256 would become 0 and change zone 0. The synchronous and asynchronous calls
    // refuse before anything is sent, with either value of the last argument.
    EXPECT_EQ(sync_text(led->SetZoneEffectByIndex(256, 0, {}, false)), "fail err=46");
    EXPECT_EQ(sync_text(led->SetZoneEffectByIndex(0, 256, {}, true)), "fail err=46");
    EXPECT_EQ(sync_text(led->SetZoneEffectByIndex(-1, 0, {}, false)), "fail err=46");
    EXPECT_EQ(future_text(led->SetZoneEffectByIndexAsync(0, 300, {})), "fail err=46");
    EXPECT_EQ(lighting_requests_to(rig, 0x8070), 0u);
}

TEST(LightingZonesOnRig, TheTableReadIsTimedByTheDevicesClock) {
    ombi::platform::manual_clock clock;
    auto d = lighting_zones_description();
    d.color_led.zones.resize(1); // 1 + 1 + 2 requests
    feature_rig rig({0x8070}, clock, d, {1});
    auto led = rig.get<devio::IFeature8070ColorLEDEffects>();
    ASSERT_TRUE(led);
    const auto late = std::chrono::milliseconds(50);
    // Set once the feature has been obtained, so that discovery does not wait on a clock nobody
    // advances.
    rig.model().set_extra_delay(late);
    rig.model().clear_requests();
    devio::testing::xlog_line_capture log;
    // GetZoneInfo blocks until its answers are due, so it runs on another thread while this one
    // moves the clock. zone lives inside the lambda, and led outlives the call, as get() below
    // waits for it.
    auto reading = std::async(std::launch::async, [&] {
        IIFeature8070ColorLEDEffects::ZoneInfo zone;
        return led->GetZoneInfo(0, &zone);
    });
    // Each answer is due 50 ms after its request; the table takes four of them.
    for (std::size_t n = 1; n <= 4; ++n) {
        // The nth request must be out before the clock moves: an answer is due 50 ms after its own
        // request, so an advance made too early would not bring it closer.
        ASSERT_TRUE(
            ombi::testing::eventually([&] { return lighting_requests_to(rig, 0x8070) == n; }));
        clock.advance(late);
    }
    // The zone's own read follows the table's: only then is the table's time taken.
    ASSERT_TRUE(ombi::testing::eventually([&] { return lighting_requests_to(rig, 0x8070) == 5; }));
    // The fifth request was sent with the 50 ms delay in force, so the clock is advanced once more
    // to release its answer.
    rig.model().set_extra_delay(std::chrono::milliseconds(0));
    clock.advance(late);
    EXPECT_TRUE(reading.get());
    const auto lines = log.lines_containing("enumerated all zones/effects");
    ASSERT_EQ(lines.size(), 1u);
    // Four answers at 50 ms each; counting the zone's own read as well would give 250.
    EXPECT_NE(lines.front().find("in 200.00ms"), std::string::npos) << lines.front();
}

TEST(LightingZonesOnRig, ZoneCountZeroEchoAndPayloadRows) {
    feature_rig rig({0x8070}, ombi::platform::real_clock(), devio::testing::sim_description(), {1});
    auto led = rig.get<devio::IFeature8070ColorLEDEffects>();
    ASSERT_TRUE(led);
    IIFeature8070ColorLEDEffects::ZoneInfo zone;
    std::uint8_t o[5] = {};
    IIFeature8070ColorLEDEffects::ZoneValues values;
    // Filled beforehand to show that the call replaces the vector: if it appended, the count would
    // be 11 and not 10.
    std::vector<Byte> params{0xEE};
    int value = -1;
    // Each row gives the exchanges as function, request and answer, then the call and its expected
    // text. The first three rows depend on their order: an empty table and one whose read failed
    // are both read again, which is why the second and third rows begin with function 0 once more.
    rig.run_calls(
        0x8070,
        {
            {"no zones: the table stays empty and is read again",
             {{0, "", "00 01 02 03 04"}},
             [&] { return std::string(led->GetZoneInfo(0, &zone) ? "true" : "false"); },
             "false"},
            {"a zone answer for another zone",
             {{0, "", "01"}, {1, "00 00", "05 00 01 02 00"}},
             [&] { return sync_text(led->GetZoneInfo(0, &zone)); },
             "fail err=56"},
            {"effect parameters, at most ten",
             {{0, "", "01"},
              {1, "00 00", "00 00 07 01 00"},
              {2, "00 00 00 00", "00 00 00 44 00 00 00 00"},
              {14, "00 00", "00 09 01 02 03 04 05 06 07 08 09 0A 0B 0C"}},
             [&] {
                 // Two leading bytes give the value 9, and of the 12 bytes after them the first
                 // ten are kept, so the last is 0x0A.
                 const bool ok = led->GetZoneEffectParams(0, &value, &params, 0);
                 return sync_text(ok, {{"value", value},
                                       {"n", static_cast<long long>(params.size())},
                                       {"last", params.empty() ? -1 : params.back()}});
             },
             "ok value=9 n=10 last=10"},
            {"nv config, every output null",
             {{4, "01 02", "01 02 03 04 05"}},
             [&] {
                 return sync_text(
                     led->GetNvConfig(0x0102, nullptr, nullptr, nullptr, nullptr, nullptr));
             },
             "ok"},
            {"nv config read",
             {{4, "00 07", "0A 0B 0C 0D 0E"}},
             [&] {
                 // The answer's order differs from the outputs': its first two bytes go to the
                 // last two outputs, and the third byte, 0x0C, is the first output.
                 const bool ok = led->GetNvConfig(7, &o[0], &o[1], &o[2], &o[3], &o[4]);
                 return sync_text(
                     ok, {{"o1", o[0]}, {"o2", o[1]}, {"o3", o[2]}, {"o4", o[3]}, {"o5", o[4]}});
             },
             "ok o1=12 o2=13 o3=14 o4=10 o5=11"},
            {"nv config set",
             {{5, "01 02 03 04 05", ""}},
             [&] { return sync_text(led->SetNvConfig(0x0102, 3, 4, 0x105)); },
             "ok"},
            {"zone values",
             {{6, "03 09", "00 00 00 01 00 02 00 03 01 00"}},
             [&] {
                 // The four words begin at the third byte, high byte first, so 01 00 at the end is
                 // 256.
                 const bool ok = led->GetZoneValues(3, 9, &values);
                 return sync_text(ok, {{"v1", values.value1},
                                       {"v2", values.value2},
                                       {"v3", values.value3},
                                       {"v4", values.value4}});
             },
             "ok v1=1 v2=2 v3=3 v4=256"},
            {"flags, then a set by index without the table",
             {{7, "", "00 02"}, {3, "04 05 AA", ""}},
             [&] {
                 bool f1 = true, f2 = false;
                 // An index set is sent as given, without looking zone 4 up, so no table exchange
                 // is scripted.
                 const bool ok =
                     led->GetFlags(&f1, &f2) && led->SetZoneEffectByIndex(4, 5, {0xAA}, false);
                 return sync_text(ok, {{"f1", f1}, {"f2", f2}});
             },
             "ok f1=0 f2=1"},
        });
    EXPECT_TRUE(led->IsVersionOneOrLater());
}

TEST(LightingZonesOnRig, VersionZeroRefusesTheNewerOperations) {
    feature_rig rig({0x8070}, ombi::platform::real_clock(), lighting_zones_description(), {0});
    auto led = rig.get<devio::IFeature8070ColorLEDEffects>();
    ASSERT_TRUE(led);
    std::uint8_t o = 0;
    bool f = false;
    int i = 0;
    std::vector<Byte> rest;
    IIFeature8070ColorLEDEffects::ZoneValues values;
    // The version is already known from discovery, so the refusals below need neither this feature
    // nor the root.
    rig.model().clear_requests();
    EXPECT_FALSE(led->IsVersionOneOrLater());
    EXPECT_FALSE(led->GetNvConfig(1, &o, &o, &o, &o, &o));
    EXPECT_FALSE(led->SetNvConfig(1, 1, 1, 1));
    EXPECT_FALSE(led->GetZoneValues(0, 0, &values));
    EXPECT_FALSE(led->GetFlags(&f, &f));
    EXPECT_FALSE(led->SetFlags(1, 1));
    EXPECT_FALSE(led->GetZoneData(0, &i, &rest));
    EXPECT_FALSE(led->SetZone(0));
    EXPECT_FALSE(led->SetOption(1));
    EXPECT_FALSE(led->GetZoneState(0, &i, &i, &i));
    EXPECT_FALSE(led->SetZoneValue(0, 1));
    EXPECT_EQ(lighting_requests_to(rig, 0x8070), 0u);
    EXPECT_EQ(rig.model().requests().size(), 0u) << "nor is the root asked";
}

// Made without discovery on a device without a root: discovery's version is all there is.
TEST(LightingZonesClass, TheVersionComesFromDiscovery) {
    auto device = std::make_shared<devio::testing::feature_test_device>();
    device->answer_with_payload({0x0A, 0x0B, 0x0C, 0x0D, 0x0E});
    auto unknown = std::make_shared<devio::Feature8070ColorLEDEffects>(0x8070, 3, device,
                                                                       devio::ProtocolVexil20);
    // 255 stands for a version that was never learned. It must count as older than 1, although 255
    // is the larger number.
    EXPECT_FALSE(unknown->IsVersionOneOrLater());
    EXPECT_EQ(unknown->version(), 255);
    EXPECT_TRUE(device->sent_data().empty());

    auto known = std::make_shared<devio::Feature8070ColorLEDEffects>(0x8070, 3, device,
                                                                     devio::ProtocolVexil20);
    // The last argument carries the version that discovery would report; it is enough to open
    // GetNvConfig without asking the device.
    known->set_type_flags(false, false, false, 2);
    EXPECT_EQ(known->version(), 2);
    std::uint8_t o1 = 0;
    ASSERT_TRUE(known->GetNvConfig(0x0102, &o1, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(o1, 0x0C);
    ASSERT_EQ(device->sent_data().size(), 1u);
    // The function number is the high half of the fourth byte; GetNvConfig is function 4.
    EXPECT_EQ(device->sent_data().back()[3] >> 4, 4);
}

struct lighting_sync_listener {
    std::string text(const char* what, const Bytes& payload) {
        // Needs at least four bytes, since it advances begin() by four. That holds because the
        // features drop shorter events before a listener is called, as the end of the test below
        // checks.
        return std::string(what) + " " + rig_hex(Bytes(payload.begin(), payload.begin() + 4)) +
               " size=" + std::to_string(payload.size());
    }
};

TEST(LightingZonesOnRig, SyncEventsAndForeignAnswers) {
    feature_rig rig({0x8070, 0x8071});
    auto led = rig.get<devio::IFeature8070ColorLEDEffects>();
    auto rgb = rig.get<devio::IFeature8071RGBEffects>();
    ASSERT_TRUE(led && rgb);
    struct led_listener : devio::Subscriber<IIFeature8070ColorLEDEffects::Report>,
                          lighting_sync_listener {
        void onSyncReport(const Bytes& p) override { heard.add(text("sync", p)); }
        rig_heard heard;
    } led_events;
    struct rgb_listener : devio::Subscriber<IIFeature8071RGBEffects::Report>,
                          lighting_sync_listener {
        void onSyncReport(const Bytes& p) override { heard.add(text("sync", p)); }
        void onUserActivity(const Bytes& p) override { heard.add(text("activity", p)); }
        rig_heard heard;
    } rgb_events;
    led_events.subscribe(led, devio::immediate_executor());
    rgb_events.subscribe(rgb, devio::immediate_executor());
    const auto led_heard = [&] { return led_events.heard.take(); };
    const auto rgb_heard = [&] { return rgb_events.heard.take(); };
    // A row gives the event number, the payload and the text expected, empty when nothing may be
    // heard. Four bytes arrive as 16 because the report is padded. Event 1 means nothing to 0x8070
    // but is user activity to 0x8071.
    rig.run_events(0x8070,
                   {
                       {"sync, the whole payload", 0, "01 02 03 04", "sync 01 02 03 04 size=16"},
                       {"event 1 is no event", 1, "01 02 03 04", ""},
                   },
                   led_heard);
    rig.run_events(0x8071,
                   {
                       {"sync", 0, "0A 0B 0C 0D 0E", "sync 0A 0B 0C 0D size=16"},
                       {"user activity", 1, "01 00 00 00", "activity 01 00 00 00 size=16"},
                       {"event 2 is no event", 2, "01 02 03 04", ""},
                   },
                   rgb_heard);
    // Function numbers and event numbers overlap: an answer to function 0, or to function 1 for
    // 0x8071, must not pass as the event of that number.
    rig.run_foreign(0x8070, {{"another program's answer", 0, 3, "01 02 03 04", ""}}, led_heard);
    rig.run_foreign(0x8071, {{"another program's answer", 1, 3, "01 02 03 04", ""}}, rgb_heard);

    // Shorter than the four bytes an event carries (a device pads its reports, a test may not).
    auto* base = dynamic_cast<devio::Feature*>(led.get());
    ASSERT_NE(base, nullptr);
    base->processFeatureReport(0, {1, 2, 3});
    EXPECT_EQ(led_heard(), "");
    dynamic_cast<devio::Feature*>(rgb.get())->processFeatureReport(1, {1, 2, 3});
    EXPECT_EQ(rgb_heard(), "");
}

TEST(RgbEffectsOnRig, CallRows) {
    feature_rig rig({0x8071});
    auto rgb = rig.get<devio::IFeature8071RGBEffects>();
    ASSERT_TRUE(rgb);
    IIFeature8071RGBEffects::Info info;
    IIFeature8071RGBEffects::ZoneInfo zone;
    IIFeature8071RGBEffects::EffectInfo effect;
    IIFeature8071RGBEffects::ZoneValues values;
    // Filled with 9 so that the zero expected in o4 must have been written by the call.
    std::uint8_t o[7] = {9, 9, 9, 9, 9, 9, 9};
    std::uint16_t pair[2] = {};
    int v1 = -1, v2 = -1;
    // Function 0 serves three questions, told apart by FF: two FF bytes ask for the device, a zone
    // followed by FF asks for that zone, and a zone with an effect index asks for the effect.
    rig.run_calls(
        0x8071,
        {
            {"info: all three descriptions are function 0",
             {{0, "FF FF 00", "FF FF 03 01 02 03 04 05"}},
             [&] {
                 const bool ok = rgb->GetInfo(&info);
                 return sync_text(ok, {{"count", info.count},
                                       {"i1", info.info1},
                                       {"i2", info.info2},
                                       {"i3", info.info3}});
             },
             "ok count=3 i1=258 i2=772 i3=5"},
            {"zone",
             {{0, "02 FF 00", "02 FF 00 07 03 01"}},
             [&] {
                 const bool ok = rgb->GetZoneInfo(2, &zone);
                 return sync_text(ok, {{"index", zone.index},
                                       {"id", zone.id},
                                       {"effects", zone.effect_count},
                                       {"info", zone.info}});
             },
             "ok index=2 id=7 effects=3 info=1"},
            {"zone echo differs",
             {{0, "02 FF 00", "03 FF 00 07 03 01"}},
             [&] { return sync_text(rgb->GetZoneInfo(2, &zone)); },
             "fail err=56"},
            {"effect",
             {{0, "02 01 00 00", "02 01 00 30 00 01 00 02"}},
             [&] {
                 const bool ok = rgb->GetEffectInfo(2, 1, &effect);
                 return sync_text(ok,
                                  {{"id", effect.id}, {"i1", effect.info1}, {"i2", effect.info2}});
             },
             "ok id=48 i1=1 i2=2"},
            {"values: the pair's low half first",
             {{7, "01 01 02 33 44 11 22", ""}},
             [&] { return sync_text(rgb->SetValues(0x0102, 0x11223344)); },
             "ok"},
            {"values read back",
             {{7, "00 00 00 00 00 00", "00 01 02 33 44 11 22"}},
             [&] {
                 int value = 0;
                 // The pair comes back low half first: 0x3344 is 13124 and 0x1122 is 4386.
                 const bool ok = rgb->GetValues(&value, pair);
                 return sync_text(ok, {{"value", value}, {"low", pair[0]}, {"high", pair[1]}});
             },
             "ok value=258 low=13124 high=4386"},
            {"nv config: a six-byte answer fills three outputs",
             {{3, "00 00 05", "00 00 05 0A 0B 0C"}},
             [&] {
                 const bool ok =
                     rgb->GetNvConfig(5, &o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6]);
                 // A device pads its answer: the long answer's zeros reach o4 to o7.
                 return sync_text(ok, {{"o1", o[0]}, {"o3", o[2]}, {"o4", o[3]}});
             },
             "ok o1=10 o3=12 o4=0"},
            {"nv config set",
             {{3, "01 00 05 01 02 03 04 05 06 07", ""}},
             [&] { return sync_text(rgb->SetNvConfig(5, 1, 2, 3, 4, 5, 6, 7)); },
             "ok"},
            {"flags",
             {{5, "00 00 00", "00 03 04"}},
             [&] {
                 const bool ok = rgb->GetFlags(&v1, &v2);
                 return sync_text(ok, {{"v1", v1}, {"v2", v2}});
             },
             "ok v1=3 v2=4"},
            {"zone values",
             {{4, "00 01 02", "00 01 02 00 01 00 02 00 03 00 04"}},
             [&] {
                 const bool ok = rgb->GetZoneValues(1, 2, &values);
                 return sync_text(ok, {{"v1", values.value1}, {"v4", values.value4}});
             },
             "ok v1=1 v4=4"},
            {"option",
             {{8, "01 07", ""}, {8, "00", "00 07"}},
             [&] {
                 int option = 0;
                 // The read is asked for only if the set succeeded, which keeps the exchanges in
                 // the scripted order.
                 const bool ok = rgb->SetOption(7) && rgb->GetOption(&option);
                 return sync_text(ok, {{"option", option}});
             },
             "ok option=7"},
            {"zone value and index pair",
             {{6, "03 00 01 02", ""}, {2, "04 05", ""}},
             [&] { return sync_text(rgb->SetZoneValue(3, 0x0102) && rgb->SetIndexPair(4, 5)); },
             "ok"},
            {"effect set, and an effect index beyond a byte",
             {{1, "01 02 0A 0B", ""}},
             [&] {
                 const bool ok = rgb->SetEffectByIndex(1, 2, {0x0A, 0x0B});
                 const bool refused =
                     !rgb->SetEffectByIndex(1, 300, {}) &&
                     devio::get_last_error().code() == devio::ErrorCode::Vxl20InvalidArgument;
                 return sync_text(ok && refused);
             },
             "ok"},
            {"asynchronous set, and a zone index beyond a byte",
             {{1, "00 03", ""}},
             [&] {
                 // The refused call is made first, yet its text is printed last. Zone 256 does not
                 // fit the byte, and only the set for zone 0 has an exchange.
                 const std::string refused = future_text(rgb->SetEffectByIndex_Async(256, 3, {}));
                 return future_text(rgb->SetEffectByIndex_Async(0, 3, {})) + " " + refused;
             },
             "ok fail err=46"},
        });
}

TEST(RgbEffectsOnRig, TheExtendedInfoComesInSevenParts) {
    feature_rig rig({0x8071});
    auto rgb = rig.get<devio::IFeature8071RGBEffects>();
    ASSERT_TRUE(rgb);
    std::vector<devio::testing::rig_exchange> parts;
    // The last request byte counts the parts from 0 to 6; the 01 02 before it are the two
    // selectors set below.
    for (int part = 0; part < 7; ++part) {
        char params[32];
        std::snprintf(params, sizeof params, "FF 01 01 02 %02X", part);
        std::string answer = "00 00 00 00 00";
        // Bytes 5 to 15 hold part × 16 + position, so each value tells where it came from: 0x1B is
        // byte 11 of part 1, and 0x6F, or 111, is the last byte of part 6.
        for (int b = 5; b < 16; ++b) {
            char byte[4];
            std::snprintf(byte, sizeof byte, " %02X", part * 16 + b);
            answer += byte;
        }
        parts.push_back({0, params, answer});
    }
    IIFeature8071RGBEffects::ExtendedInfo info;
    info.selector1 = 1;
    info.selector2 = 2;
    auto failing = parts;
    // Three exchanges, the third an error in place of an answer: parts 3 to 6 have no exchange, as
    // they must not be asked for.
    failing.resize(3);
    failing.back().answer.clear();
    failing.back().error = 5;
    rig.run_calls(0x8071,
                  {
                      {"all seven", parts,
                       [&] {
                           const bool ok = rgb->GetExtendedInfo(&info);
                           // kind is byte 5 of part 0; value1 is bytes 6 and 7, 0x0607 = 1543;
                           // value3 is the first two data bytes of part 1, 0x1516 = 5398. The 33
                           // bytes of data3 amount to three parts of 11.
                           return sync_text(ok, {{"kind", info.kind},
                                                 {"v1", info.value1},
                                                 {"v3", info.value3},
                                                 {"flag", info.flag},
                                                 {"d1", static_cast<long long>(info.data1.size())},
                                                 {"d2", static_cast<long long>(info.data2.size())},
                                                 {"d3", static_cast<long long>(info.data3.size())},
                                                 {"d3last", info.data3.back()}});
                       },
                       "ok kind=5 v1=1543 v3=5398 flag=27 d1=11 d2=5 d3=33 d3last=111"},
                      {"the third fails, none after it is asked", failing,
                       [&] { return sync_text(rgb->GetExtendedInfo(&info)); }, "fail err=49"},
                  });
}

// While the device is busy with zone 0's first effect, zone 0, zone 1 and zone 0 again are
// asked for: the queued zone 0 set takes the newest parameters; zone 1's keeps its own.
template <class Set>
std::vector<std::string> lighting_superseded_wire(feature_rig& rig, std::uint16_t feature,
                                                  ombi::platform::manual_clock& clock, Set set) {
    rig.model().clear_requests();
    const auto late = std::chrono::milliseconds(50);
    // Holds back the answer to the first set, which keeps the device busy while the others queue
    // up.
    rig.model().set_extra_delay(late);
    auto first = set(0, 0x0A);
    // The first set has to be on the wire by now. Were it still queued, the next set for zone 0
    // could replace its 0x0A.
    EXPECT_TRUE(ombi::testing::eventually([&] { return lighting_requests_to(rig, feature) == 1; }));
    auto older = set(0, 0x0B);
    auto other = set(1, 0x0C);
    auto newest = set(0, 0x0D);
    // Meant for the requests sent from here on; the first answer still waits for its 50 ms, which
    // the advance supplies. Doing it in this order lets the queued sets be answered without more
    // clock steps.
    rig.model().set_extra_delay(std::chrono::milliseconds(0));
    clock.advance(late);
    EXPECT_EQ(future_text(std::move(first)), "ok");
    // A superseded set still completes with success, although its own 0x0B was never sent.
    EXPECT_EQ(future_text(std::move(older)), "ok");
    EXPECT_EQ(future_text(std::move(other)), "ok");
    EXPECT_EQ(future_text(std::move(newest)), "ok");
    std::vector<std::string> wire;
    const Byte index = rig.index_of(feature);
    for (const auto& r : rig.model().requests()) {
        if (r[2] == index)
            wire.push_back(rig_hex(Bytes(r.begin() + 4, r.begin() + 7)));
    }
    return wire;
}

TEST(LightingSupersede, AQueuedEffectSetOfTheSameZoneTakesTheNewestParameters) {
    ombi::platform::manual_clock clock;
    feature_rig rig({0x8070, 0x8071}, clock, lighting_zones_description(), {1, 0});
    auto led = rig.get<devio::IFeature8070ColorLEDEffects>();
    auto rgb = rig.get<devio::IFeature8071RGBEffects>();
    ASSERT_TRUE(led && rgb);
    // The set queued with 0x0B keeps its place before zone 1 but carries 0x0D, and the newest set
    // is sent as well, so 0x0D goes out twice.
    const std::vector<std::string> expected{"00 01 0A", "00 01 0D", "01 01 0C", "00 01 0D"};
    // Setting by index avoids the zone table, so the one request waited for is the set itself.
    EXPECT_EQ(lighting_superseded_wire(
                  rig, 0x8070, clock,
                  [&](int zone, Byte v) { return led->SetZoneEffectByIndexAsync(zone, 1, {v}); }),
              expected);
    ombi::sim::script_entry set_answer;
    // An effect set is function 1 in 0x8071, where 0x8070 uses function 3; here it is answered by
    // a scripted entry.
    set_answer.function = 1;
    rig.model().script(0x8071, set_answer);
    EXPECT_EQ(lighting_superseded_wire(
                  rig, 0x8071, clock,
                  [&](int zone, Byte v) { return rgb->SetEffectByIndex_Async(zone, 1, {v}); }),
              expected);
}

} // namespace
