// The key-report features 0x8010, 0x8020, 0x8030 and the onboard profile store 0x8100 on the
// feature rig: their calls as rows from the written examples, their reports as event rows, and
// the store's model on the simulator (a write read back, the buttons' reports).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/features/ifeature_8010_tessel.h"
#include "devio/features/ifeature_8020_mkeys.h"
#include "devio/features/ifeature_8030_mr.h"
#include "devio/features/ifeature_8100_onboard_profiles.h"
#include "devio/runtime/immediate_executor.h"
#include "support/feature_rig.h"

namespace {

using devio::Byte;
using devio::IIFeature8010Tessel;
using devio::IIFeature8020Mkeys;
using devio::IIFeature8030MR;
using devio::IIFeature8100OnboardProfiles;
using devio::testing::feature_rig;
using devio::testing::rig_bytes;
using devio::testing::rig_hex;
using devio::testing::sync_text;

// Writes each report down as a line of text, so that a test can compare what was heard with one
// string. Each feature has its own Subscriber base. Three of them name their callback
// onButtonReport, told apart only by the parameter type (bytes, Byte or bool), so a changed
// parameter type would no longer override the right one.
class gaming_listener : public devio::Subscriber<IIFeature8010Tessel::Report>,
                        public devio::Subscriber<IIFeature8020Mkeys::Report>,
                        public devio::Subscriber<IIFeature8030MR::Report>,
                        public devio::Subscriber<IIFeature8100OnboardProfiles::Report> {
public:
    void onButtonReport(const std::vector<Byte>& payload) override {
        heard_.add("tessel " + rig_hex(payload));
    }
    void onButtonReport(const Byte& state) override {
        heard_.add("mkeys " + std::to_string(state));
    }
    void onButtonReport(const bool& state) override {
        heard_.add(std::string("mr ") + (state ? "true" : "false"));
    }
    void onProfileActivated(IIFeature8100OnboardProfiles::ProfileId profile) override {
        // The cast makes the profile id print as a plain number: an id of 3 is heard as "profile
        // 3".
        heard_.add("profile " + std::to_string(static_cast<unsigned>(profile)));
    }
    void onActiveProfileResolutionChanged(int index) override {
        heard_.add("resolution " + std::to_string(index));
    }
    // Hands over the text heard so far. Tests also call it just to drop earlier reports before the
    // part they check.
    std::string take() { return heard_.take(); }

private:
    // One record for all the callbacks, so the order of reports is kept across kinds; several are
    // joined with "; ", as in "profile 3; resolution 4".
    devio::testing::rig_heard heard_;
};

// Bytes as "n=<count> <hex>", so that a row shows both what and how many.
std::string gaming_bytes_text(bool ok, const std::vector<Byte>& bytes) {
    // After a failed call the bytes mean nothing, so only the error text is given.
    if (!ok)
        return sync_text(false);
    // The count matters because reads fill up to a whole block: a read of three bytes still shows
    // n=16.
    return "ok n=" + std::to_string(bytes.size()) + " " + rig_hex(bytes);
}

// Members are built in the order they are declared and destroyed in reverse. The rig must come
// first, since the feature pointers are taken from it, and the listener last, so that it goes away
// while the features it subscribed to are still held.
struct GamingRig : ::testing::Test {
    feature_rig rig{{0x8010, 0x8020, 0x8030, 0x8100}};
    std::shared_ptr<devio::IFeature8010Tessel> tessel = rig.get<devio::IFeature8010Tessel>();
    std::shared_ptr<devio::IFeature8020Mkeys> mkeys = rig.get<devio::IFeature8020Mkeys>();
    std::shared_ptr<devio::IFeature8030MR> mr = rig.get<devio::IFeature8030MR>();
    std::shared_ptr<devio::IFeature8100OnboardProfiles> store =
        rig.get<devio::IFeature8100OnboardProfiles>();
    gaming_listener listener;

    void SetUp() override {
        // A fatal failure in SetUp keeps googletest from running the test body, so the tests may
        // use the four pointers without checking them.
        ASSERT_TRUE(tessel && mkeys && mr && store);
        // The class has four Subscriber bases, each with a subscribe of its own, so the base has
        // to be named; a bare call would be ambiguous. The tests read the listener straight after
        // an event, so the reports must not wait on a queue, hence the immediate executor.
        listener.devio::Subscriber<IIFeature8010Tessel::Report>::subscribe(
            tessel, devio::immediate_executor());
        listener.devio::Subscriber<IIFeature8020Mkeys::Report>::subscribe(
            mkeys, devio::immediate_executor());
        listener.devio::Subscriber<IIFeature8030MR::Report>::subscribe(mr,
                                                                       devio::immediate_executor());
        listener.devio::Subscriber<IIFeature8100OnboardProfiles::Report>::subscribe(
            store, devio::immediate_executor());
    }
    // Packs the info bytes into one number by joining their decimal texts: 1 to 7 become 1234567.
    // This is readable only for single-digit bytes, and leading zeros are lost, so rows should use
    // values from 1 to 9.
    std::string info() {
        IIFeature8100OnboardProfiles::OnboardProfilesInfo i;
        const bool ok = store->GetOnboardProfilesInfo(&i);
        std::string bytes;
        for (std::int32_t b : i.infoBytes)
            bytes += std::to_string(b);
        return sync_text(ok, {{"bytes", std::stoll(bytes)},
                              {"word", i.infoWord},
                              {"low", i.flagLow},
                              {"mid", i.flagMid},
                              {"high", i.bitsHigh}});
    }
    // A negative count picks the ReadData overload without a count, which sends four bytes instead
    // of five. Any other count is narrowed to a byte.
    std::string read(int sector, int address, int count) {
        std::vector<Byte> data;
        const bool ok =
            count < 0 ? store->ReadData(sector, address, &data)
                      : store->ReadData(sector, address, static_cast<std::uint8_t>(count), &data);
        return gaming_bytes_text(ok, data);
    }
    // Starts left at -1, which no answer in these tests gives, so a call that succeeds without
    // setting it is seen in the text.
    std::string write(const std::vector<Byte>& data) {
        int left = -1;
        const bool ok = store->WriteData(data, &left);
        return sync_text(ok, {{"left", left}});
    }
    // Runs any of the store's getters that fill an int, passed as a member pointer of the
    // interface, so that rows need not repeat the same lambda.
    std::string number(bool (devio::IIFeature8100OnboardProfiles::*get)(int*)) {
        int v = -1;
        const bool ok = ((*store).*get)(&v);
        return sync_text(ok, {{"v", v}});
    }
};

// A row is a name, the exchanges expected on the wire (function, bytes sent, bytes answered and,
// where given, a device error), the call and its expected text. An empty list of exchanges stands
// for a call that must be settled without asking the device. A device error of 2 is seen by the
// caller as err=46.
TEST_F(GamingRig, KeyReportCalls) {
    int value = -1;
    rig.run_calls(0x8010, {
                              {"count",
                               {{0, "", "05"}},
                               [&] {
                                   // The call gets a statement of its own because the order in
                                   // which arguments are evaluated is not fixed: within one
                                   // sync_text call, value could be read before GetCount had
                                   // written it.
                                   const bool ok = tessel->GetCount(&value);
                                   return sync_text(ok, {{"count", value}});
                               },
                               "ok count=5"},
                              {"the count again comes from the cache",
                               {},
                               [&] {
                                   // Depends on the row before it, which fetched the count of 5
                                   // and so filled the cache. Moved ahead of that row, this call
                                   // would need an exchange.
                                   const bool ok = tessel->GetCount(&value);
                                   return sync_text(ok, {{"count", value}});
                               },
                               "ok count=5"},
                              {"key info",
                               {{1, "", "12 34"}},
                               [&] {
                                   // The answer 12 34 is a word with its high byte first: 0x12 *
                                   // 256 + 0x34 = 4608 + 52 = 4660.
                                   const bool ok = tessel->GetKeyInfo(&value);
                                   return sync_text(ok, {{"v", value}});
                               },
                               "ok v=4660"},
                              {"key mode 0x1FF sends its low byte",
                               {{2, "FF", ""}},
                               [&] { return sync_text(tessel->SetKeyMode(0x1FF)); },
                               "ok"},
                              {"key mode refused by the device",
                               {{2, "01", "", 2}},
                               [&] { return sync_text(tessel->SetKeyMode(1)); },
                               "fail err=46"},
                          });
    // The selection goes out as a bit and not as its number: 1, 2 and 3 become 01, 02 and 04, and
    // 0 clears them all. 4 and -1 are turned down before anything is sent, so they have no
    // exchange and end with err=0, unlike the err=46 of a refusal by the device.
    rig.run_calls(
        0x8020,
        {
            {"count",
             {{0, "", "03"}},
             [&] {
                 const bool ok = mkeys->GetCount(&value);
                 return sync_text(ok, {{"count", value}});
             },
             "ok count=3"},
            {"none lit", {{1, "00", ""}}, [&] { return sync_text(mkeys->SetMkeys(0)); }, "ok"},
            {"M1", {{1, "01", ""}}, [&] { return sync_text(mkeys->SetMkeys(1)); }, "ok"},
            {"M2", {{1, "02", ""}}, [&] { return sync_text(mkeys->SetMkeys(2)); }, "ok"},
            {"M3 is bit 2", {{1, "04", ""}}, [&] { return sync_text(mkeys->SetMkeys(3)); }, "ok"},
            {"4 is no selection", {}, [&] { return sync_text(mkeys->SetMkeys(4)); }, "fail err=0"},
            {"nor is -1", {}, [&] { return sync_text(mkeys->SetMkeys(-1)); }, "fail err=0"},
        });
    EXPECT_FALSE(mkeys->SetMkeys(4));
    // 0x1FF is not refused: the state is cut to its low byte, FF.
    rig.run_calls(0x8030, {
                              {"state 0x1FF sends its low byte",
                               {{0, "FF", ""}},
                               [&] { return sync_text(mr->SetMRState(0x1FF)); },
                               "ok"},
                          });
}

// An event row is a name, the event number, the payload and the text that the listener must have
// heard, empty when no callback may run. For these three features only event 0 is a report; the
// same kind of payload under another number must stay silent.
TEST_F(GamingRig, KeyReports) {
    auto heard = [&] { return listener.take(); };
    rig.run_events(0x8010,
                   {
                       {"all sixteen bytes", 0, "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10",
                        "tessel 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"},
                       {"another event", 1, "01 02 03 04", ""},
                   },
                   heard);
    rig.run_events(0x8020, {{"state", 0, "05", "mkeys 5"}, {"another event", 1, "05", ""}}, heard);
    // Only bit 0 counts: 02 has another bit set and is still false. A plain test for non-zero
    // would get that row wrong.
    rig.run_events(0x8030,
                   {
                       {"bit 0 clear", 0, "02", "mr false"},
                       {"bit 0 set", 0, "03", "mr true"},
                       {"another event", 2, "01", ""},
                   },
                   heard);
}

// Sectors, addresses, profiles and macro arguments go out as 16-bit words, high byte first, cut
// rather than refused: profile 0x10003 is sent as 00 03 and macro sector 0x10002 as 00 02.
// Resolutions are cut to one byte, 0x103 to 03. A write of none or of 17 bytes is refused on the
// host with nothing sent.
TEST_F(GamingRig, OnboardProfileCalls) {
    // One block serves as the device's answer, as the bytes expected on the wire and as the
    // expected text, so a reordered or changed byte shows up in either direction.
    const std::string block = "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F";
    rig.run_calls(
        0x8100,
        {
            {"info",
             {{0, "", "01 02 03 04 05 06 07 01 02 2A"}},
             [&] { return info(); },
             "ok bytes=1234567 word=258 low=1 mid=1 high=2"},
            {"info flags 0x03",
             {{0, "", "01 02 03 04 05 06 07 01 02 03"}},
             [&] { return info(); },
             "ok bytes=1234567 word=258 low=0 mid=0 high=0"},
            {"onboard",
             {{1, "01", ""}},
             [&] { return sync_text(store->SetOnboardMode(true)); },
             "ok"},
            {"host",
             {{1, "02", ""}},
             [&] { return sync_text(store->SetOnboardMode(false)); },
             "ok"},
            {"mode 01 is onboard",
             {{2, "", "01"}},
             [&] {
                 // Starts as the opposite of the expected answer, so a call that succeeds without
                 // writing it fails the row. The two rows below start from true for the same
                 // reason.
                 bool on = false;
                 const bool ok = store->IsOnboardMode(&on);
                 return sync_text(ok, {{"on", on}});
             },
             "ok on=1"},
            {"mode 02 is not",
             {{2, "", "02"}},
             [&] {
                 bool on = true;
                 const bool ok = store->IsOnboardMode(&on);
                 return sync_text(ok, {{"on", on}});
             },
             "ok on=0"},
            {"nor is 00",
             {{2, "", "00"}},
             [&] {
                 // Only 01 means onboard; 00 is read as false just like 02 and is not an error.
                 bool on = true;
                 const bool ok = store->IsOnboardMode(&on);
                 return sync_text(ok, {{"on", on}});
             },
             "ok on=0"},
            {"profile above 0xFFFF sends its low 16 bits",
             {{3, "00 03", ""}},
             [&] { return sync_text(store->SetActiveProfile(0x10003)); },
             "ok"},
            {"active profile",
             {{4, "", "01 02"}},
             [&] { return number(&IIFeature8100OnboardProfiles::GetActiveProfile); },
             "ok v=258"},
            {"read a whole block",
             {{5, "00 01 00 10", block}},
             [&] { return read(1, 0x10, -1); },
             "ok n=16 " + block},
            {"read with a count",
             {{5, "00 01 00 20 03", "AA BB CC"}},
             [&] { return read(1, 0x20, 3); },
             "ok n=16 AA BB CC 00 00 00 00 00 00 00 00 00 00 00 00 00"},
            {"begin",
             {{6, "00 01 00 20 00 30", ""}},
             [&] { return sync_text(store->BeginWrite(1, 0x20, 0x30)); },
             "ok"},
            {"five bytes and eleven zeros",
             {{7, "01 02 03 04 05 00 00 00 00 00 00 00 00 00 00 00", "00 0B"}},
             [&] {
                 // A write always sends 16 bytes, here five and eleven zeros. The answer 00 0B is
                 // the number of bytes the device still expects, 11, and just happens to equal the
                 // padding.
                 return write({1, 2, 3, 4, 5});
             },
             "ok left=11"},
            {"sixteen bytes unchanged",
             {{7, block, "00 00"}},
             [&] { return write(rig_bytes(block)); },
             "ok left=0"},
            {"seventeen bytes",
             {},
             [&] {
                 // One byte over a full block. It must be refused whole, since cutting it to 16
                 // would lose the last byte without notice.
                 std::vector<Byte> b = rig_bytes(block);
                 b.push_back(0x10);
                 return write(b);
             },
             "fail err=0"},
            {"no bytes", {}, [&] { return write({}); }, "fail err=0"},
            {"end", {{8, "", ""}}, [&] { return sync_text(store->EndWrite()); }, "ok"},
            {"macro",
             {{9, "00 02 00 03", ""}},
             [&] { return sync_text(store->ExecuteMacro(0x10002, 3)); },
             "ok"},
            {"check value as it came",
             {{10, "00 02", "1D 0F"}},
             [&] {
                 // The check value stays as bytes in the order they arrived and is not made into a
                 // number. The result is a whole block of 16, of which only the first two come
                 // from the answer.
                 std::vector<Byte> crc;
                 const bool ok = store->GetCRC(2, &crc);
                 return gaming_bytes_text(ok, crc);
             },
             "ok n=16 1D 0F 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
            {"resolution",
             {{11, "", "05"}},
             [&] { return number(&IIFeature8100OnboardProfiles::GetActiveProfileResolution); },
             "ok v=5"},
            {"resolution 0x103 sends its low byte",
             {{12, "03", ""}},
             [&] { return sync_text(store->SetActiveProfileResolution(0x103)); },
             "ok"},
            {"a read refused by the device",
             {{5, "00 09 00 00", "", 2}},
             [&] { return read(9, 0, -1); },
             "fail err=46"},
        });
}

TEST_F(GamingRig, OnboardProfileReports) {
    // The profile comes as a word, 00 03, and the resolution as a single byte, 05. Both sit in one
    // event space, so the numbers 2 and 15, with a payload that would do for a profile, must not
    // be taken for one.
    rig.run_events(0x8100,
                   {
                       {"profile", 0, "00 03", "profile 3"},
                       {"resolution", 1, "05", "resolution 5"},
                       {"event 2", 2, "00 03", ""},
                       {"event 15", 15, "00 03", ""},
                   },
                   [&] { return listener.take(); });
}

// The model: what the host writes in a begin / data / end sequence reads back, a write that
// ends early stores nothing, and the buttons' reports match what the device then answers.
TEST_F(GamingRig, OnboardStoreOnTheModel) {
    const std::vector<Byte> first = rig_bytes("10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F");
    // Announces 20 bytes from address 0x10 of sector 1, more than one block holds, so it takes two
    // writes: 20 - 16 leaves 4, then 0.
    ASSERT_TRUE(store->BeginWrite(1, 0x10, 20));
    EXPECT_EQ(write(first), "ok left=4");
    // The four bytes travel padded to 16, but the device counts only the four it still expects, so
    // left ends at 0 and not below. The padding is not part of the announced data.
    EXPECT_EQ(write({0xA0, 0xA1, 0xA2, 0xA3}), "ok left=0");
    ASSERT_TRUE(store->EndWrite());
    EXPECT_EQ(read(1, 0x10, -1), "ok n=16 " + rig_hex(first));
    // The second block lies at 0x10 + 16 = 0x20. Just four bytes are asked for, and the zeros
    // after them are filled in to make a whole block.
    EXPECT_EQ(read(1, 0x20, 4), "ok n=16 A0 A1 A2 A3 00 00 00 00 00 00 00 00 00 00 00 00");
    // Looks into the model itself, past the read path: the last of the 20 bytes belongs at 0x10 +
    // 19 = 0x23.
    EXPECT_EQ(rig.model().onboard_profiles().sectors.at(1).at(0x23), 0xA3);

    ASSERT_TRUE(store->BeginWrite(2, 0, 20));
    EXPECT_EQ(write(first), "ok left=4");
    // Only 16 of the 20 announced bytes came, so the device refuses to end the write. The check
    // below finds 0xFF at address 0, where the first byte written would be 0x10: data is stored
    // only by a successful end.
    EXPECT_EQ(sync_text(store->EndWrite()), "fail err=46") << "four bytes never came";
    EXPECT_EQ(rig.model().onboard_profiles().sectors.at(2).at(0), 0xFF);
    // The failed end has closed the write as well, so a second one gets a different error, 49, and
    // a new write has to start with BeginWrite.
    EXPECT_EQ(sync_text(store->EndWrite()), "fail err=49") << "no write under way";

    std::vector<Byte> crc;
    // Sector 0 is one that this test has not written, so its check value does not depend on the
    // writes above. Only the first two of the bytes returned are compared.
    ASSERT_TRUE(store->GetCRC(0, &crc));
    EXPECT_EQ(rig_hex(std::vector<Byte>(crc.begin(), crc.begin() + 2)), "1D 0F");

    // Starts as true so that the false expected next must come from the device: the model begins
    // in host mode.
    bool on = true;
    ASSERT_TRUE(store->IsOnboardMode(&on));
    EXPECT_FALSE(on);
    ASSERT_TRUE(store->SetOnboardMode(true));
    ASSERT_TRUE(store->IsOnboardMode(&on));
    EXPECT_TRUE(on);

    ASSERT_TRUE(store->SetActiveProfile(2));
    EXPECT_EQ(number(&IIFeature8100OnboardProfiles::GetActiveProfile), "ok v=2");
    // The model has no profile 9, so this refusal comes from the device, err=46; the host does not
    // check the range.
    EXPECT_EQ(sync_text(store->SetActiveProfile(9)), "fail err=46");

    // Drops whatever the calls above made the listener hear, so that the text compared below holds
    // only the two changes made on the device.
    listener.take();
    // Changes the profile from the device's side, as its buttons would. The getter must then give
    // the new 3 and not the 2 set earlier, so a cached profile would fail here.
    ASSERT_TRUE(rig.model().change_onboard_profile(3));
    EXPECT_EQ(number(&IIFeature8100OnboardProfiles::GetActiveProfile), "ok v=3");
    ASSERT_TRUE(rig.model().change_onboard_resolution(4));
    EXPECT_EQ(number(&IIFeature8100OnboardProfiles::GetActiveProfileResolution), "ok v=4");
    // Both reports, once each and in the order of the changes.
    EXPECT_EQ(listener.take(), "profile 3; resolution 4");
    // Profile 0 cannot be chosen on the device either; the model answers false.
    EXPECT_FALSE(rig.model().change_onboard_profile(0));
}

} // namespace
