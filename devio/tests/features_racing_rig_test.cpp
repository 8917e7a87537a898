// The small racing features on the feature rig: dual clutch (0x8127), center spring (0x8131),
// global damping (0x8133), brake force (0x8134), pedal status (0x8135) and configuration
// profiles (0x8137), each with its byte examples as call and event rows.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/features/ifeature_8127_dual_clutch.h"
#include "devio/features/ifeature_8131_center_spring.h"
#include "devio/features/ifeature_8133_global_damping.h"
#include "devio/features/ifeature_8134_brake_force.h"
#include "devio/features/ifeature_8135_pedal_status.h"
#include "devio/features/ifeature_8137_configuration_profiles.h"
#include "devio/runtime/immediate_executor.h"
#include "support/feature_rig.h"

namespace {

using devio::testing::feature_rig;
using devio::testing::sync_text;
using Profiles = devio::IIFeature8137ConfigurationProfiles;

// One object takes the events of five features and turns each into a short text with its own
// prefix, all in one recorder. An event delivered to the wrong callback therefore shows in the
// text, and an event that should be ignored leaves it empty. Pedal status has no base here, as its
// test makes calls only.
class racing_listener : public devio::Subscriber<devio::IIFeature8127DualClutch::Report>,
                        public devio::Subscriber<devio::IIFeature8131CenterSpring::Event>,
                        public devio::Subscriber<devio::IIFeature8133GlobalDamping::Event>,
                        public devio::Subscriber<devio::IIFeature8134BrakeForce::Event>,
                        public devio::Subscriber<Profiles::Event> {
public:
    void OnSettingsChanged(bool flag, int first, int second, bool secondFlag,
                           devio::IIFeature8127DualClutch::DualClutchState state,
                           bool last) override {
        // std::to_string prints the bools as 0 or 1, and the state is cast to int because a scoped
        // or plain enum then prints the same way.
        heard_.add("clutch=" + std::to_string(flag) + "," + std::to_string(first) + "," +
                   std::to_string(second) + "," + std::to_string(secondFlag) + "," +
                   std::to_string(static_cast<int>(state)) + "," + std::to_string(last));
    }
    // The value arrives unsigned here, while GetCenterSpring fills a signed 16-bit output, so
    // bytes with the top bit set print differently in the two tables.
    void onCenterSpringUpdated(unsigned short v) override {
        heard_.add("spring=" + std::to_string(v));
    }
    void OnGlobalDampingUpdated(unsigned short v) override {
        heard_.add("damping=" + std::to_string(v));
    }
    void OnMaxLoadPointChanged(std::uint16_t v) override {
        heard_.add("load=" + std::to_string(v));
    }
    void OnStatusChanged(unsigned char profile, unsigned char flag) override {
        heard_.add("status=" + std::to_string(profile) + "," + std::to_string(flag));
    }
    std::string take() { return heard_.take(); }

private:
    // Shared by all callbacks, so texts from different features land in the same place.
    devio::testing::rig_heard heard_;
};

// Fixture with one rig serving six features. Members are built in the order declared, so rig has
// to come before the interfaces, whose initializers call rig.get. Destruction runs backwards, so
// the listener goes before the features it subscribed to. Each test asserts the pointers it uses
// before touching them.
struct RacingRig : ::testing::Test {
    feature_rig rig{{0x8127, 0x8131, 0x8133, 0x8134, 0x8135, 0x8137}};
    std::shared_ptr<devio::IFeature8127DualClutch> clutch =
        rig.get<devio::IFeature8127DualClutch>();
    std::shared_ptr<devio::IFeature8131CenterSpring> spring =
        rig.get<devio::IFeature8131CenterSpring>();
    std::shared_ptr<devio::IFeature8133GlobalDamping> damping =
        rig.get<devio::IFeature8133GlobalDamping>();
    std::shared_ptr<devio::IFeature8134BrakeForce> brake = rig.get<devio::IFeature8134BrakeForce>();
    std::shared_ptr<devio::IFeature8135PedalStatus> pedals =
        rig.get<devio::IFeature8135PedalStatus>();
    std::shared_ptr<devio::IFeature8137ConfigurationProfiles> profiles =
        rig.get<devio::IFeature8137ConfigurationProfiles>();
    racing_listener listener;
    // Captures this, not a copy of the listener, so the text read is that of the object subscribed
    // in the test.
    std::function<std::string()> heard = [this] { return listener.take(); };
};

TEST_F(RacingRig, DualClutch) {
    ASSERT_TRUE(clutch);
    // The starting values differ from what the rows expect: -1 for the numbers, and flags opposite
    // to the decoded ones. An output that was not written would show in the text.
    int info = -1, parameter = -1, first = -1, second = -1;
    bool flag = false, secondFlag = true;
    // Each row lists the requests expected, as function number, bytes sent and bytes answered,
    // then the call and its text. SetSettings sends one byte per argument, so 256 = 0x100 goes out
    // as 00. GetSettings accepts null outputs and still sends its request. In the last row the
    // reply is refused with 5, which the caller sees as err=49.
    rig.run_calls(
        0x8127,
        {
            {"info",
             {{0, "", "2A"}},
             [&] {
                 // The call is made in its own statement because the order in which function
                 // arguments are evaluated is not fixed. Inside sync_text's argument list, info
                 // could be read before GetInfo had filled it. The other lambdas with outputs do
                 // the same.
                 const bool ok = clutch->GetInfo(&info);
                 return sync_text(ok, {{"info", info}});
             },
             "ok info=42"},
            {"parameter 300",
             {{1, "03", "00 00 01 2C"}},
             [&] {
                 // The value is four bytes, high byte first: 00 00 01 2C is 0x012C = 300. The 3
                 // travels as the single request byte.
                 const bool ok = clutch->GetParameter(3, &parameter);
                 return sync_text(ok, {{"value", parameter}});
             },
             "ok value=300"},
            {"parameter 16777216",
             {{1, "04", "01 00 00 00"}},
             [&] {
                 // 01 00 00 00 is 2^24 = 16777216, which only comes out right if the top byte is
                 // used too.
                 const bool ok = clutch->GetParameter(4, &parameter);
                 return sync_text(ok, {{"value", parameter}});
             },
             "ok value=16777216"},
            {"settings, any non-zero byte is true",
             {{2, "00 00 00 00", "02 1E 46 00"}},
             [&] {
                 // The answer 02 1E 46 00 maps in order to the outputs: 02 is non-zero and so
                 // true, 1E = 30, 46 hex = 70, and 00 is false.
                 const bool ok = clutch->GetSettings(&flag, &first, &second, &secondFlag);
                 return sync_text(
                     ok,
                     {{"flag", flag}, {"first", first}, {"second", second}, {"f2", secondFlag}});
             },
             "ok flag=1 first=30 second=70 f2=0"},
            {"settings with null outputs",
             {{2, "00 00 00 00", "01"}},
             [&] { return sync_text(clutch->GetSettings(nullptr, nullptr, nullptr, nullptr)); },
             "ok"},
            {"set settings",
             {{3, "01 1E 46 00", ""}},
             [&] { return sync_text(clutch->SetSettings(true, 30, 70, false)); },
             "ok"},
            {"set settings, low bytes",
             {{3, "01 00 46 00", ""}},
             [&] { return sync_text(clutch->SetSettings(1, 256, 70, 0)); },
             "ok"},
            {"a refused read",
             {{0, "", "", 5}},
             [&] { return sync_text(clutch->GetInfo(&info)); },
             "fail err=49"},
        });
    // The listener has five Subscriber bases, each with its own subscribe, so the call must name
    // the base or it would be ambiguous.
    listener.devio::Subscriber<devio::IIFeature8127DualClutch::Report>::subscribe(
        clutch, devio::immediate_executor());
    // The first row's six bytes map one to one to the callback's arguments. The second sends the
    // same bytes under function 1 and expects silence, so the function number alone decides
    // whether it is a report.
    rig.run_events(0x8127,
                   {
                       {"settings changed", 0, "01 05 06 00 02 01", "clutch=1,5,6,0,2,1"},
                       {"another function", 1, "01 05 06 00 02 01", ""},
                   },
                   heard);
}

TEST_F(RacingRig, SpringAndDamping) {
    ASSERT_TRUE(spring && damping);
    // Signed 16 bits, and shared by both features' rows: the answer FF 00 is 65280 as unsigned and
    // reads as -256 here.
    std::int16_t v = 0;
    // Both set calls take more than 16 bits but send two bytes: 70000 = 0x11170 goes out as 11 70.
    // A null output does not skip the request; the row lists the exchange and expects ok.
    rig.run_calls(0x8131, {
                              {"get",
                               {{0, "", "FF 00"}},
                               [&] {
                                   const bool ok = spring->GetCenterSpring(&v);
                                   return sync_text(ok, {{"value", v}});
                               },
                               "ok value=-256"},
                              {"get without an output still asks",
                               {{0, "", "00 01"}},
                               [&] { return sync_text(spring->GetCenterSpring(nullptr)); },
                               "ok"},
                              {"set",
                               {{1, "12 34", ""}},
                               [&] { return sync_text(spring->SetCenterSpring(0x1234)); },
                               "ok"},
                              {"set, low 16 bits",
                               {{1, "11 70", ""}},
                               [&] { return sync_text(spring->SetCenterSpring(70000)); },
                               "ok"},
                          });
    rig.run_calls(0x8133, {
                              {"get",
                               {{0, "", "FF 00"}},
                               [&] {
                                   // Unlike GetCenterSpring this takes its output by reference, so
                                   // there is no null case to cover.
                                   const bool ok = damping->GetGlobalDamping(v);
                                   return sync_text(ok, {{"value", v}});
                               },
                               "ok value=-256"},
                              {"set",
                               {{1, "12 34", ""}},
                               [&] { return sync_text(damping->SetGlobalDamping(0x1234)); },
                               "ok"},
                              {"set, low 16 bits",
                               {{1, "11 70", ""}},
                               [&] { return sync_text(damping->SetGlobalDamping(70000)); },
                               "ok"},
                              {"a refused read",
                               {{0, "", "", 5}},
                               [&] { return sync_text(damping->GetGlobalDamping(v)); },
                               "fail err=49"},
                          });
    listener.devio::Subscriber<devio::IIFeature8131CenterSpring::Event>::subscribe(
        spring, devio::immediate_executor());
    listener.devio::Subscriber<devio::IIFeature8133GlobalDamping::Event>::subscribe(
        damping, devio::immediate_executor());
    // 80 01 = 0x8001 must arrive as 32769. Passing it through the getter's signed type would make
    // it negative.
    rig.run_events(0x8131,
                   {{"updated", 0, "80 01", "spring=32769"}, {"another function", 1, "80 01", ""}},
                   heard);
    // Same bytes as for the spring, told apart by the prefix the listener adds.
    rig.run_events(0x8133,
                   {{"updated", 0, "80 01", "damping=32769"}, {"another function", 1, "80 01", ""}},
                   heard);
}

TEST_F(RacingRig, BrakeAndPedals) {
    ASSERT_TRUE(brake && pedals);
    std::uint8_t info = 0;
    std::uint16_t load = 0;
    // Kept across the rows on purpose: the failing row has to show what the row before it left in
    // the list.
    std::vector<devio::IIFeature8135PedalStatus::PedalStatusEntry> list;
    // The list is read only after the call, since the argument ok is evaluated before the body
    // runs. That is why these rows can pass the call directly. The list is printed on failure as
    // well, so an altered list would be seen.
    auto list_text = [&](bool ok) {
        std::string text = ok ? "ok" : "false";
        text += " pedals=";
        for (std::size_t i = 0; i < list.size(); ++i)
            text += (i ? "," : "") + std::to_string(list[i].pedal) + "/" +
                    std::to_string(list[i].status);
        return text;
    };
    // The load point is two bytes, high byte first, in both directions: 01 F4 = 500.
    rig.run_calls(0x8134, {
                              {"info",
                               {{0, "", "07"}},
                               [&] {
                                   const bool ok = brake->GetInfo(&info);
                                   return sync_text(ok, {{"info", info}});
                               },
                               "ok info=7"},
                              {"max load point",
                               {{1, "", "01 F4"}},
                               [&] {
                                   const bool ok = brake->GetMaxLoadPoint(&load);
                                   return sync_text(ok, {{"load", load}});
                               },
                               "ok load=500"},
                              {"set max load point",
                               {{2, "01 F4", ""}},
                               [&] { return sync_text(brake->SetMaxLoadPoint(500)); },
                               "ok"},
                          });
    // A count byte is followed by pairs of pedal and status. Seven pairs take 1 + 14 = 15 bytes
    // and fit into 16; eight would need 17, so the call returns false and the list keeps the seven
    // pairs of the row before. A count of 0 is a success that empties the list. The order of these
    // rows therefore matters.
    rig.run_calls(0x8135, {
                              {"two pedals",
                               {{0, "", "02 00 01 01 00"}},
                               [&] { return list_text(pedals->GetPedalStatus(list)); },
                               "ok pedals=0/1,1/0"},
                              {"seven pairs fill the 16 bytes",
                               {{0, "", "07 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E"}},
                               [&] { return list_text(pedals->GetPedalStatus(list)); },
                               "ok pedals=1/2,3/4,5/6,7/8,9/10,11/12,13/14"},
                              {"eight pairs do not fit: the list stays",
                               {{0, "", "08 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"}},
                               [&] { return list_text(pedals->GetPedalStatus(list)); },
                               "false pedals=1/2,3/4,5/6,7/8,9/10,11/12,13/14"},
                              {"no pedals clears the list",
                               {{0, "", "00"}},
                               [&] { return list_text(pedals->GetPedalStatus(list)); },
                               "ok pedals="},
                          });
    listener.devio::Subscriber<devio::IIFeature8134BrakeForce::Event>::subscribe(
        brake, devio::immediate_executor());
    // The event carries the load point in the same two bytes as the read, so 01 F4 is again 500.
    rig.run_events(
        0x8134, {{"changed", 0, "01 F4", "load=500"}, {"another function", 1, "01 F4", ""}}, heard);
}

// The rows build on each other. The first info answer gives a count of 3 and a longest name of 8,
// and SetProfileName later checks against these without asking again. Index 3 passes because the
// limit includes the count, and eight characters pass; index 4 or nine characters fail with err=0
// and no request is sent.
TEST_F(RacingRig, ConfigurationProfiles) {
    ASSERT_TRUE(profiles);
    // longest is written by the first info row only. The second passes nullptr for it, so its text
    // still shows 8.
    std::uint8_t count = 0, longest = 0;
    std::vector<Profiles::ProfileFlags> entries;
    Profiles::ConfigurationProfileStatus status;
    // Reused by all name rows, so what an earlier row stored is visible when a later one does not
    // write it. The index comes from the caller's argument, not from the reply: asking for 1 gets
    // a reply starting with 00 and still gives index=1.
    Profiles::ProfileName name;
    // Each entry prints as its two bits side by side. In 03 08 01 02 FF the flag bytes are 01, 02
    // and FF, which give 10, 01 and 11: the lowest bit first, then the next, with the higher ones
    // ignored.
    auto entries_text = [&](bool ok) {
        std::string text = sync_text(ok, {{"count", count}, {"longest", longest}});
        text += " entries=";
        for (std::size_t i = 0; i < entries.size(); ++i)
            text += (i ? "," : "") + std::to_string(entries[i].firstBit) +
                    std::to_string(entries[i].secondBit);
        return text;
    };
    // The name is printed for failures too, which shows that a refused reply leaves the caller's
    // text alone.
    auto name_text = [&](bool ok) {
        return sync_text(ok, {{"index", name.index}}) + " name=" + name.name;
    };
    // GetInfo appends to entries and does not clear them, so the repeated call ends with six; a
    // caller who wants a fresh list has to empty it first. In a name reply, byte 1 is the length:
    // 0E = 14 characters end exactly at 2 + 14 = 16 bytes, while 0F would need 17 and fails with
    // err=2. Setting a name sends index, length and characters, so an empty name is just 00 00.
    rig.run_calls(
        0x8137, {
                    // The table is a fixed property: asked once, then answered from the cache.
                    {"info",
                     {{0, "", "03 08 01 02 FF"}},
                     [&] { return entries_text(profiles->GetInfo(count, &longest, entries)); },
                     "ok count=3 longest=8 entries=10,01,11"},
                    {"info again appends",
                     {},
                     [&] { return entries_text(profiles->GetInfo(count, nullptr, entries)); },
                     "ok count=3 longest=8 entries=10,01,11,10,01,11"},
                    {"status",
                     {{1, "", "02 05"}},
                     [&] {
                         // The answer's second byte becomes a bool, so 05 prints as flag=1.
                         const bool ok = profiles->GetStatus(&status);
                         return sync_text(ok, {{"profile", status.profile}, {"flag", status.flag}});
                     },
                     "ok profile=2 flag=1"},
                    {"set profile",
                     {{2, "04", ""}},
                     [&] { return sync_text(profiles->SetProfile(4)); },
                     "ok"},
                    {"name",
                     {{3, "01", "00 03 41 42 43"}},
                     [&] { return name_text(profiles->GetProfileName(1, name)); },
                     "ok index=1 name=ABC"},
                    {"an empty name leaves the caller's",
                     {{3, "02", "09 00 41"}},
                     [&] { return name_text(profiles->GetProfileName(2, name)); },
                     "ok index=2 name=ABC"},
                    {"a name of the whole payload",
                     {{3, "00", "00 0E 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E"}},
                     [&] { return name_text(profiles->GetProfileName(0, name)); },
                     "ok index=0 name=abcdefghijklmn"},
                    // Fifteen name bytes after bytes 0 and 1 would reach past the 16 bytes.
                    {"a name longer than the payload",
                     {{3, "00", "00 0F 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E"}},
                     [&] { return name_text(profiles->GetProfileName(0, name)); },
                     "fail err=2 name=abcdefghijklmn"},
                    {"a name of the longest length at the count's index",
                     {{4, "03 08 31 32 33 34 35 36 37 38", ""}},
                     [&] { return sync_text(profiles->SetProfileName(3, "12345678")); },
                     "ok"},
                    {"an empty name",
                     {{4, "00 00", ""}},
                     [&] { return sync_text(profiles->SetProfileName(0, "")); },
                     "ok"},
                    {"an index past the count",
                     {},
                     [&] { return sync_text(profiles->SetProfileName(4, "x")); },
                     "fail err=0"},
                    {"a name one byte too long",
                     {},
                     [&] { return sync_text(profiles->SetProfileName(1, "123456789")); },
                     "fail err=0"},
                });
    listener.devio::Subscriber<Profiles::Event>::subscribe(profiles, devio::immediate_executor());
    // Byte 0 is the profile and byte 1 the flag, so 02 01 is heard as status=2,1.
    rig.run_events(0x8137,
                   {{"status", 0, "02 01", "status=2,1"}, {"another function", 1, "02 01", ""}},
                   heard);
    // Function number and bytes equal those of the status event accepted above. Only the extra 3
    // marks it as an answer meant for another program, and it must not be taken for an event.
    rig.run_foreign(0x8137, {{"an answer to another program", 0, 3, "02 01", ""}}, heard);
}

// Fifteen profiles after bytes 0 and 1 would reach past the 16 bytes of the answer.
TEST(ConfigurationProfilesRig, ACountBeyondThePayload) {
    // A rig of its own, because the profile table is kept after the first read and this test needs
    // that first read to fail.
    feature_rig rig({0x8137});
    auto profiles = rig.get<devio::IFeature8137ConfigurationProfiles>();
    ASSERT_TRUE(profiles);
    std::uint8_t count = 0;
    // Starts empty so that the check after the calls can tell whether a refused answer left
    // anything behind.
    std::vector<Profiles::ProfileFlags> entries;
    // 0F announces 15 flag bytes, and 2 + 15 = 17 is more than a payload holds. After that
    // SetProfileName has no count or longest length to check against: it fails with the same err=2
    // and sends nothing, not even a second info request.
    rig.run_calls(
        0x8137,
        {
            {"info",
             {{0, "", "0F 08 01 02 03"}},
             [&] {
                 const bool ok = profiles->GetInfo(count, nullptr, entries);
                 return sync_text(ok, {{"entries", static_cast<long long>(entries.size())}});
             },
             "fail err=2"},
            {"a name is not set on it",
             {},
             [&] { return sync_text(profiles->SetProfileName(0, "a")); },
             "fail err=2"},
        });
    // A refused table must not be stored in part, although three flag bytes were present in the
    // answer.
    EXPECT_TRUE(entries.empty());
}

// A count of 0 is a valid table, unlike one that runs past the payload.
TEST(ConfigurationProfilesRig, NoProfiles) {
    feature_rig rig({0x8137});
    auto profiles = rig.get<devio::IFeature8137ConfigurationProfiles>();
    ASSERT_TRUE(profiles);
    // Starts at 9 so that the 0 in the text proves the output was written.
    std::uint8_t count = 9;
    // One entry beforehand: with no profiles nothing is appended and nothing cleared, so the size
    // stays 1.
    std::vector<Profiles::ProfileFlags> entries(1);
    // The index limit includes the count, so index 0 passes even with a count of 0. The longest
    // length is 4 here, so the two characters of "ab" fit and go out as 00 02 61 62.
    rig.run_calls(0x8137, {
                              {"info",
                               {{0, "", "00 04"}},
                               [&] {
                                   const bool ok = profiles->GetInfo(count, nullptr, entries);
                                   return sync_text(
                                       ok, {{"count", count},
                                            {"entries", static_cast<long long>(entries.size())}});
                               },
                               "ok count=0 entries=1"},
                              {"index 0 is still accepted",
                               {{4, "00 02 61 62", ""}},
                               [&] { return sync_text(profiles->SetProfileName(0, "ab")); },
                               "ok"},
                          });
}

} // namespace
