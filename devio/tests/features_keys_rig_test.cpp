// The keyboard classes on the feature rig: the three Fn inversions (0x40A0, 0x40A2, 0x40A3),
// lock keys (0x4220), disabled keys (0x4521, 0x4522), platforms (0x4530, 0x4531) and the dial
// (0x4600), their byte examples as call, event and foreign-answer rows over the real request
// engine and the simulator's scripts.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/features/ifeature_40a0_fn_inversion.h"
#include "devio/features/ifeature_40a2_fn_inversion.h"
#include "devio/features/ifeature_40a3_fn_inversion.h"
#include "devio/features/ifeature_4220_lock_key_state.h"
#include "devio/features/ifeature_4521_disable_keys.h"
#include "devio/features/ifeature_4522_dku.h"
#include "devio/features/ifeature_4530_dual_platform.h"
#include "devio/features/ifeature_4531_multi_platform.h"
#include "devio/features/ifeature_4600_rundel.h"
#include "devio/runtime/immediate_executor.h"
#include "support/feature_rig.h"

namespace {

using devio::testing::feature_rig;
using devio::testing::rig_heard;
using devio::testing::sync_text;
using keys_rundel = devio::IIFeature4600Rundel;

// The first flag given becomes the leftmost digit; the key helpers pass the highest key first, so
// their text reads like the binary number.
std::string keys_bits(std::initializer_list<bool> bits) {
    std::string text;
    for (bool b : bits)
        text += b ? '1' : '0';
    return text;
}

std::string keys_mode_text(const keys_rundel::RundelMode& m) {
    return std::to_string(m.byte0) + " " + std::to_string(m.byte1) + " " +
           std::to_string(m.value2) + " " + std::to_string(m.value3) + " " +
           std::to_string(m.value4);
}

// One listener takes the events of all seven report types and turns each into a line of text that
// the tables compare. The texts start with a word for the event or with the swid, so an event
// delivered to the wrong handler shows up as a wrong text and not merely as a count.
struct keys_rig_listener : devio::Subscriber<devio::IIFeature40A2FnInversion::SettingChange>,
                           devio::Subscriber<devio::IIFeature40A3FnInversion::Report>,
                           devio::Subscriber<devio::IIFeature4220LockKeyState::Report>,
                           devio::Subscriber<devio::IIFeature4521DisableKeys::SettingChange>,
                           devio::Subscriber<devio::IIFeature4530DualPlatform::Report>,
                           devio::Subscriber<devio::IIFeature4531MultiPlatform::Report>,
                           devio::Subscriber<keys_rundel::RundelEvent> {
    rig_heard heard;
    void onSettingChange(std::uint32_t swid, bool enabled) override {
        heard.add("swid=" + std::to_string(swid) + " enabled=" + std::to_string(enabled));
    }
    void onFLockChange(std::int16_t lead, bool first, bool second, int trail) override {
        heard.add("flock " + std::to_string(lead) + " " + keys_bits({first, second}) + " " +
                  std::to_string(trail));
    }
    void onLockKeyChange(std::int16_t states) override {
        heard.add("lock " + std::to_string(states));
    }
    void onSettingChange(std::uint32_t swid, bool k4, bool k3, bool k2, bool k1, bool k0) override {
        heard.add("swid=" + std::to_string(swid) + " keys=" + keys_bits({k4, k3, k2, k1, k0}));
    }
    void onPlatformChangeEvent(std::int16_t platform) override {
        heard.add("platform " + std::to_string(platform));
    }
    void onPlatformChangeEvent(std::int16_t a, std::int16_t b, std::int16_t c) override {
        heard.add("platforms " + std::to_string(a) + " " + std::to_string(b) + " " +
                  std::to_string(c));
    }
    void onRundelEvent(keys_rundel::RundelEventData d) override {
        heard.add("dial " + std::to_string(d.byte0) + " " + std::to_string(d.signed1) + " " +
                  std::to_string(d.signed2) + " " + std::to_string(d.byte3) + " " +
                  std::to_string(d.byte4) + " " + std::to_string(d.byte5) + " " +
                  std::to_string(d.byte6) + " word14=" + std::to_string(d.word14));
    }
    // Comes through the same subscription as onRundelEvent, but tells of a mode set by another
    // program, which is why it carries a swid.
    void onModeChanged(std::uint32_t swid, keys_rundel::RundelMode mode) override {
        heard.add("mode swid=" + std::to_string(swid) + " " + keys_mode_text(mode));
    }
};

// Each test gets its own rig holding all nine features. Scripted calls run first; then, where the
// class reports anything, the listener subscribes and the tables of events and of other programs'
// answers follow. The rig has to be declared ahead of the pointers, whose initialisers call
// rig.get.
struct KeysFeaturesRig : ::testing::Test {
    feature_rig rig{{0x40A0, 0x40A2, 0x4220, 0x4521, 0x4522, 0x4530, 0x4531, 0x4600, 0x40A3}};
    std::shared_ptr<devio::IFeature40A0FnInversion> fn0 = rig.get<devio::IFeature40A0FnInversion>();
    std::shared_ptr<devio::IFeature40A2FnInversion> fn2 = rig.get<devio::IFeature40A2FnInversion>();
    std::shared_ptr<devio::IFeature40A3FnInversion> fn3 = rig.get<devio::IFeature40A3FnInversion>();
    std::shared_ptr<devio::IFeature4220LockKeyState> lock =
        rig.get<devio::IFeature4220LockKeyState>();
    std::shared_ptr<devio::IFeature4521DisableKeys> keys =
        rig.get<devio::IFeature4521DisableKeys>();
    std::shared_ptr<devio::IFeature4522DKU> usages = rig.get<devio::IFeature4522DKU>();
    std::shared_ptr<devio::IFeature4530DualPlatform> dual =
        rig.get<devio::IFeature4530DualPlatform>();
    std::shared_ptr<devio::IFeature4531MultiPlatform> multi =
        rig.get<devio::IFeature4531MultiPlatform>();
    std::shared_ptr<devio::IFeature4600Rundel> dial = rig.get<devio::IFeature4600Rundel>();
    // The last member, so it is destroyed first, while the features it subscribed to and the rig
    // still exist.
    keys_rig_listener listener;

    // Event cannot be deduced and has to be named by the caller: it chooses which of the seven
    // Subscriber bases subscribes. T follows from the pointer.
    template <class Event, class T>
    void listen(const std::shared_ptr<T>& producer) {
        listener.devio::Subscriber<Event>::subscribe(producer, devio::immediate_executor());
    }

    std::string fn0_read() {
        bool enabled = false;
        const bool ok = fn0->GetGlobalFnInversion(enabled);
        return sync_text(ok, {{"enabled", enabled}});
    }
    std::string keys_read(bool capabilities) {
        // k[i] stands for bit i of the device's byte. The interface's outputs run from bit 4 down
        // to bit 0, hence the descending indices: 0x11 sets k[4] and k[0] and reads as 10001.
        bool k[5] = {};
        const bool ok = capabilities ? keys->GetCapabilities(k[4], k[3], k[2], k[1], k[0])
                                     : keys->GetDisabledKeys(k[4], k[3], k[2], k[1], k[0]);
        if (!ok)
            return sync_text(false);
        return "ok keys=" + keys_bits({k[4], k[3], k[2], k[1], k[0]});
    }
    std::string keys_write(bool k4, bool k3, bool k2, bool k1, bool k0) {
        return sync_text(keys->SetDisabledKeys(k4, k3, k2, k1, k0));
    }
    // Counts from 1 because 0 ends a list on the wire. Each usage equals its position, so the
    // expected bytes show directly which entries went into a chunk: the sixteenth is 0x10.
    static std::vector<std::uint32_t> keys_count(std::uint32_t n) {
        std::vector<std::uint32_t> list;
        for (std::uint32_t u = 1; u <= n; ++u)
            list.push_back(u);
        return list;
    }
};

// Being non-zero is not enough to count as on: 0x02 and 0x10 read as off, while 0x01 and 0x11 read
// as on. The set succeeds although its answer says 00, so the answer's state is not compared with
// the request.
TEST_F(KeysFeaturesRig, FnInversion40A0) {
    // The lambdas below dereference the pointer, so a missing feature has to end the test here.
    ASSERT_TRUE(fn0);
    // A row holds a title, the exchanges scripted for the device, the call and the text expected
    // from it. An exchange is a function number, the parameters sent, the answer and, where the
    // device is to refuse, an error code; code 5 comes out as err=49.
    rig.run_calls(
        0x40A0,
        {
            {"01 is on", {{0, "", "01"}}, [&] { return fn0_read(); }, "ok enabled=1"},
            {"the high nibble is not read",
             {{0, "", "11"}},
             [&] { return fn0_read(); },
             "ok enabled=1"},
            {"00 is off", {{0, "", "00"}}, [&] { return fn0_read(); }, "ok enabled=0"},
            {"02 is off", {{0, "", "02"}}, [&] { return fn0_read(); }, "ok enabled=0"},
            {"10 is off", {{0, "", "10"}}, [&] { return fn0_read(); }, "ok enabled=0"},
            {"set on, whatever the answer says",
             {{1, "01", "00"}},
             [&] { return sync_text(fn0->SetGlobalFnInversion(1)); },
             "ok"},
            {"the device refuses", {{0, "", "", 5}}, [&] { return fn0_read(); }, "fail err=49"},
        });
}

TEST_F(KeysFeaturesRig, FnInversion40A2) {
    ASSERT_TRUE(fn2);
    // Both start as the opposite of what the first row expects, so neither can pass unwritten.
    bool enabled = false, byDefault = true;
    // Unlike 0x40A0, this class reads 0x02 as on. The second byte is the default state. Null
    // outputs are allowed, and the exchange still takes place.
    rig.run_calls(0x40A2,
                  {
                      {"on, off by default",
                       {{0, "00", "02 00"}},
                       [&] {
                           const bool ok = fn2->GetGlobalFnInversion(&enabled, &byDefault);
                           return sync_text(ok, {{"enabled", enabled}, {"default", byDefault}});
                       },
                       "ok enabled=1 default=0"},
                      {"outputs may be null",
                       {{0, "00", "00 01"}},
                       [&] { return sync_text(fn2->GetGlobalFnInversion(nullptr, nullptr)); },
                       "ok"},
                      {"set on",
                       {{1, "01", "01 00"}},
                       [&] { return sync_text(fn2->SetGlobalFnInversion(1)); },
                       "ok"},
                      {"set refused",
                       {{1, "00", "", 5}},
                       [&] { return sync_text(fn2->SetGlobalFnInversion(0)); },
                       "fail err=49"},
                  });
    listen<devio::IIFeature40A2FnInversion::SettingChange>(fn2);
    // A foreign row gives the function, the swid of the program that asked, the answer and the
    // expected text. Function 1 sets, so its answer is reported as a change, with 0x05 counting as
    // on; function 0 reads, and the empty text means no event.
    rig.run_foreign(0x40A2,
                    {
                        {"another program turned it off", 1, 2, "00", "swid=2 enabled=0"},
                        {"another program turned it on", 1, 3, "05", "swid=3 enabled=1"},
                        {"another program read it", 0, 2, "01 01", ""},
                    },
                    [&] { return listener.heard.take(); });
}

TEST_F(KeysFeaturesRig, FnInversion40A3) {
    ASSERT_TRUE(fn3);
    std::uint8_t lead = 0;
    bool first = false, second = true;
    int trail = 0;
    // lead is both input and output: it goes out as the request byte and is then overwritten by
    // the answer's first byte. It is therefore set from the argument before each read, or the
    // second row would send the 2 left by the first.
    auto read = [&](std::uint8_t from, int* trailOut) {
        lead = from;
        const bool ok = fn3->GetGlobalFnInversion(lead, first, second, trailOut);
        // Prints the outer trail, whatever pointer was passed. In the null row the answer carries
        // 0x33, which is 51, but the 255 from the row before is still shown, so these rows must
        // stay in this order.
        return sync_text(ok,
                         {{"lead", lead}, {"first", first}, {"second", second}, {"trail", trail}});
    };
    // A flag is set by 0x80 as well as by 0x01. The set sends two bytes but is scripted with a
    // four-byte answer, because this class refuses a shorter one even after a set.
    rig.run_calls(0x40A3, {
                              {"lead 2 goes out and comes back",
                               {{0, "02", "02 01 00 07"}},
                               [&] { return read(2, &trail); },
                               "ok lead=2 first=1 second=0 trail=7"},
                              {"any non-zero flag is set",
                               {{0, "00", "09 80 01 FF"}},
                               [&] { return read(0, &trail); },
                               "ok lead=9 first=1 second=1 trail=255"},
                              {"a null trail",
                               {{0, "05", "01 00 00 33"}},
                               [&] { return read(5, nullptr); },
                               "ok lead=1 first=0 second=0 trail=255"},
                              {"set",
                               {{1, "01 00", "00 00 00 00"}},
                               [&] { return sync_text(fn3->SetGlobalFnInversion(1, 0)); },
                               "ok"},
                          });
    listen<devio::IIFeature40A3FnInversion::Report>(fn3);
    // Events numbered 3 and 0 are delivered alike. The bytes are lead, two flags and trail, and a
    // trail of 0xFF arrives as 255.
    rig.run_events(0x40A3,
                   {
                       {"function 3 as any", 3, "00 01 01 FF", "flock 0 11 255"},
                       {"function 0", 0, "02 00 01 07", "flock 2 01 7"},
                   },
                   [&] { return listener.heard.take(); });
}

TEST_F(KeysFeaturesRig, LockKeyState4220) {
    ASSERT_TRUE(lock);
    std::uint16_t states = 0;
    rig.run_calls(0x4220, {
                              {"05",
                               {{0, "", "05"}},
                               [&] {
                                   const bool ok = lock->GetLockState(&states);
                                   return sync_text(ok, {{"states", states}});
                               },
                               "ok states=5"},
                              {"a null output still asks",
                               {{0, "", "83"}},
                               [&] { return sync_text(lock->GetLockState(nullptr)); },
                               "ok"},
                          });
    listen<devio::IIFeature4220LockKeyState::Report>(lock);
    // The byte is widened without a sign: 0x83 is 131, where a signed byte would give -125. Event
    // numbers 0 and 1 both deliver.
    rig.run_events(0x4220,
                   {
                       {"0x83 is no negative value", 0, "83", "lock 131"},
                       {"event 1 alike", 1, "05", "lock 5"},
                   },
                   [&] { return listener.heard.take(); });
}

TEST_F(KeysFeaturesRig, DisableKeys4521) {
    ASSERT_TRUE(keys);
    // Function 0 reads the capabilities, 1 reads the disabled keys and 2 sets them. The low five
    // bits are the keys, so 0xFF reads as 11111. When writing, key1 alone is bit 1 and goes out as
    // 02, all five as 1F and the highest alone as 10.
    rig.run_calls(
        0x4521,
        {
            {"capabilities",
             {{0, "00", "1F 00"}},
             [&] { return keys_read(true); },
             "ok keys=11111"},
            {"all set, bits 5-7 ignored",
             {{1, "00", "FF 00"}},
             [&] { return keys_read(false); },
             "ok keys=11111"},
            {"0x11", {{1, "00", "11 00"}}, [&] { return keys_read(false); }, "ok keys=10001"},
            {"key1 alone",
             {{2, "02", "00 00"}},
             [&] { return keys_write(false, false, false, true, false); },
             "ok"},
            {"all five",
             {{2, "1F", "00 00"}},
             [&] { return keys_write(true, true, true, true, true); },
             "ok"},
            {"refused",
             {{2, "10", "", 5}},
             [&] { return keys_write(true, false, false, false, false); },
             "fail err=49"},
        });
    listen<devio::IIFeature4521DisableKeys::SettingChange>(keys);
    // The answer to function 2, the set, counts as a change: 0x04 is bit 2 and gives 00100. The
    // same byte in an answer to function 1 comes from another program's read and is not reported.
    rig.run_foreign(0x4521,
                    {
                        {"another program disabled key2", 2, 5, "04", "swid=5 keys=00100"},
                        {"another program read them", 1, 5, "04", ""},
                    },
                    [&] { return listener.heard.take(); });
}

// SendUsagesUpToMax asks function 0 for the maximum and then sends, through function 2, as many
// usages as both the maximum and the list allow: 4 of 6 for a maximum of 4, both of 2 for 0xFF. A
// maximum of 0 still sends the end byte, and when the question fails function 2 is not called.
TEST_F(KeysFeaturesRig, DisableKeysByUsage4522) {
    ASSERT_TRUE(usages);
    std::int32_t maxCount = -1;
    // SendUsagesInChunks uses function 1. A chunk holds up to 15 usages and the end byte, sixteen
    // bytes together, so 16 usages become 15 and 1, and 31 become 15, 15 and 1. A failure in a
    // later chunk fails the call, but the chunks already sent are not taken back.
    rig.run_calls(
        0x4522,
        {
            {"maximum count",
             {{0, "", "0A"}},
             [&] {
                 const bool ok = usages->GetMaxUsageCount(&maxCount);
                 return sync_text(ok, {{"max", maxCount}});
             },
             "ok max=10"},
            {"15 usages in one command",
             {{1, "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 00", ""}},
             [&] { return sync_text(usages->SendUsagesInChunks(keys_count(15))); },
             "ok"},
            {"16 usages in chunks of 15 and 1",
             {{1, "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 00", ""}, {1, "10 00", ""}},
             [&] { return sync_text(usages->SendUsagesInChunks(keys_count(16))); },
             "ok"},
            {"31 usages in three",
             {{1, "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 00", ""},
              {1, "10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 00", ""},
              {1, "1F 00", ""}},
             [&] { return sync_text(usages->SendUsagesInChunks(keys_count(31))); },
             "ok"},
            {"an empty list sends the end byte",
             {{1, "00", ""}},
             [&] { return sync_text(usages->SendUsagesInChunks({})); },
             "ok"},
            {"the second chunk fails after the first went",
             {{1, "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 00", ""}, {1, "10 00", "", 5}},
             [&] { return sync_text(usages->SendUsagesInChunks(keys_count(16))); },
             "fail err=49"},
            // A usage travels as its byte: 0x100 would go out as the list's end, and 0x1E2 as
            // key 0xE2.
            {"0x100 refused, nothing sent",
             {},
             [&] {
                 // 0x04 alone would be fine, yet the empty exchange list says that nothing reaches
                 // the device: the list is checked as a whole before the first send. err=46 is the
                 // class's own refusal, err=49 the device's.
                 return sync_text(usages->SendUsagesInChunks({0x04, 0x100}));
             },
             "fail err=46"},
            {"0x1E2 in a later chunk refused, nothing sent",
             {},
             [&] {
                 auto list = keys_count(20);
                 // Index 17 falls in the second chunk, which would hold indices 15 to 19. Checking
                 // chunk by chunk would let the first fifteen usages go out before the refusal.
                 list[17] = 0x1E2;
                 return sync_text(usages->SendUsagesInChunks(list));
             },
             "fail err=46"},
            {"0 refused, nothing sent",
             {},
             [&] {
                 return sync_text(usages->SendUsagesInChunks({0x04, 0}));
             },
             "fail err=46"},
            {"up to a maximum of 4",
             {{0, "", "04"}, {2, "01 02 03 04 00", ""}},
             [&] { return sync_text(usages->SendUsagesUpToMax(keys_count(6))); },
             "ok"},
            {"up to a maximum above the list",
             {{0, "", "FF"}, {2, "01 02 00", ""}},
             [&] { return sync_text(usages->SendUsagesUpToMax(keys_count(2))); },
             "ok"},
            {"a maximum of 0 sends the end byte",
             {{0, "", "00"}, {2, "00", ""}},
             [&] { return sync_text(usages->SendUsagesUpToMax(keys_count(6))); },
             "ok"},
            {"no maximum, nothing more",
             {{0, "", "", 5}},
             [&] { return sync_text(usages->SendUsagesUpToMax(keys_count(6))); },
             "fail err=49"},
            {"up to a maximum refuses before asking it",
             {},
             [&] { return sync_text(usages->SendUsagesUpToMax({0x1E2})); },
             "fail err=46"},
            {"command 3", {{3, "", ""}}, [&] { return sync_text(usages->RunCommand3()); }, "ok"},
        });
}

TEST_F(KeysFeaturesRig, DualPlatform4530) {
    ASSERT_TRUE(dual);
    std::uint16_t platform = 0;
    // The platform is cut to its low byte without an error, 0x102 to 0x02, so two different
    // arguments can send the same request.
    rig.run_calls(0x4530, {
                              {"platform",
                               {{0, "", "07"}},
                               [&] {
                                   const bool ok = dual->GetPlatform(&platform);
                                   return sync_text(ok, {{"platform", platform}});
                               },
                               "ok platform=7"},
                              {"a null output still asks",
                               {{0, "", "07"}},
                               [&] { return sync_text(dual->GetPlatform(nullptr)); },
                               "ok"},
                              {"0x102 goes out as 02",
                               {{1, "02", "02"}},
                               [&] { return sync_text(dual->SetPlatform(0x102)); },
                               "ok"},
                          });
    listen<devio::IIFeature4530DualPlatform::Report>(dual);
    // The handler's 16-bit parameter is filled from an unsigned byte, so 0xFF arrives as 255 and
    // not as -1. Event number 1 delivers as 0 does.
    rig.run_events(0x4530,
                   {
                       {"0xFF is no negative value", 0, "FF", "platform 255"},
                       {"event 1 alike", 1, "03", "platform 3"},
                   },
                   [&] { return listener.heard.take(); });
}

TEST_F(KeysFeaturesRig, MultiPlatform4531) {
    ASSERT_TRUE(multi);
    std::int32_t mask = 0;
    // Shared by the two readers below: infos fills the first five entries, host all six.
    std::uint16_t v[6] = {};
    auto infos = [&] {
        const bool ok = multi->GetFeatureInfos(&mask, &v[0], &v[1], &v[2], &v[3], &v[4]);
        return sync_text(ok, {{"mask", mask},
                              {"platforms", v[0]},
                              {"descriptors", v[1]},
                              {"hosts", v[2]},
                              {"current", v[3]},
                              {"currentPlatform", v[4]}});
    };
    // Starts with three bytes of 9, so size=16 in the descriptor row shows that the vector took
    // the answer's length.
    std::vector<devio::Byte> descriptor = {9, 9, 9};
    auto host = [&](std::uint16_t h) {
        const bool ok = multi->GetHostPlatform(h, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        return sync_text(ok, {{"host", v[0]},
                              {"status", v[1]},
                              {"platform", v[2]},
                              {"source", v[3]},
                              {"auto", v[4]},
                              {"autoDescr", v[5]}});
    };
    // Numbers above a byte are treated in two ways. Reads cut them: descriptor 0x105 asks for 05
    // and host 0x102 for 02. setHostPlatform cuts its platform too, but takes a host only up to
    // 255 and otherwise fails before sending. In the first row the mask bytes 80 01 are 0x8001,
    // given back as a signed 16-bit number.
    rig.run_calls(
        0x4531,
        {
            {"a mask with bit 15 reads negative",
             {{0, "", "80 01 02 03 04 01 02"}},
             infos,
             "ok mask=-32767 platforms=2 descriptors=3 hosts=4 current=1 currentPlatform=2"},
            {"mask 5",
             {{0, "", "00 05 01 01 01 00 00"}},
             infos,
             "ok mask=5 platforms=1 descriptors=1 hosts=1 current=0 currentPlatform=0"},
            {"descriptor 0x105 asks for 05",
             {{1, "05", "11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 10"}},
             [&] {
                 const bool ok = multi->GetPlatformDescriptor(0x105, &descriptor);
                 return sync_text(ok, {{"size", static_cast<long long>(descriptor.size())},
                                       {"first", descriptor.front()},
                                       {"last", descriptor.back()}});
             },
             "ok size=16 first=17 last=16"},
            {"descriptor into nothing",
             {{1, "00", "01 00 00 00"}},
             [&] { return sync_text(multi->GetPlatformDescriptor(0, nullptr)); },
             "ok"},
            {"host 1",
             {{2, "01", "01 02 03 04 05 06"}},
             [&] { return host(1); },
             "ok host=1 status=2 platform=3 source=4 auto=5 autoDescr=6"},
            {"host 0x102 asks for 02",
             {{2, "02", "02 00 00 00 00 00"}},
             [&] { return host(0x102); },
             "ok host=2 status=0 platform=0 source=0 auto=0 autoDescr=0"},
            {"host with null outputs",
             {{2, "03", "03 00 00 00 00 00"}},
             [&] {
                 return sync_text(multi->GetHostPlatform(3, nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr));
             },
             "ok"},
            {"host 1 on platform 2",
             {{3, "01 02", ""}},
             [&] { return sync_text(multi->setHostPlatform(1, 2)); },
             "ok"},
            {"platform 0x102 goes out as 02",
             {{3, "FF 02", ""}},
             [&] { return sync_text(multi->setHostPlatform(255, 0x102)); },
             "ok"},
            // 256 would go out as host 0: another host's platform would change.
            {"host 256 refused, nothing sent",
             {},
             [&] { return sync_text(multi->setHostPlatform(256, 2)); },
             "fail err=46"},
            {"host 0xFFFF refused, nothing sent",
             {},
             [&] { return sync_text(multi->setHostPlatform(0xFFFF, 2)); },
             "fail err=46"},
        });
    listen<devio::IIFeature4531MultiPlatform::Report>(multi);
    // An event numbered 7 is delivered like one numbered 0. The three bytes are widened without a
    // sign: 0x80 is 128, not -128.
    rig.run_events(0x4531,
                   {
                       {"change", 0, "01 02 00", "platforms 1 2 0"},
                       {"any event number, bytes unsigned", 7, "FF 80 01", "platforms 255 128 1"},
                   },
                   [&] { return listener.heard.take(); });
}

TEST_F(KeysFeaturesRig, Rundel4600) {
    ASSERT_TRUE(dial);
    keys_rundel::RundelInfo info;
    keys_rundel::RundelMode mode;
    rig.run_calls(0x4600,
                  {
                      {"info",
                       {{0, "", "3F 0F 01 68 00 18"}},
                       [&] {
                           const bool ok = dial->GetInfo(info);
                           // The flags are added up: 0x3F holds the six bits of byte 0 and 0x0F
                           // the four of byte 1, ten in all. The words are read high byte first,
                           // so 0x0168 is 360 and 0x0018 is 24.
                           return sync_text(
                               ok, {{"flags", info.byte0Bit0 + info.byte0Bit1 + info.byte0Bit2 +
                                                  info.byte0Bit3 + info.byte0Bit4 + info.byte0Bit5 +
                                                  info.byte1Bit0 + info.byte1Bit1 + info.byte1Bit2 +
                                                  info.byte1Bit3},
                                    {"word2", info.word2},
                                    {"word4", info.word4}});
                       },
                       "ok flags=10 word2=360 word4=24"},
                      {"mode",
                       {{1, "", "01 02 03 04 05"}},
                       [&] {
                           const bool ok = dial->GetMode(mode);
                           return ok ? "ok " + keys_mode_text(mode) : sync_text(false);
                       },
                       "ok 1 2 3 4 5"},
                      {"set: 0x1FF goes out as FF, the device's answer comes back",
                       {{2, "01 02 FF 04 05", "09 08 07 06 05"}},
                       [&] {
                           mode = {1, 2, 0x1FF, 4, 5};
                           // SetMode uses its argument both ways: the values go out as their low
                           // bytes, and on success the device's answer is written over them. Here
                           // 01 02 FF 04 05 is sent and 9 8 7 6 5 comes back, so a caller that
                           // still needs the mode it asked for must keep a copy.
                           const bool ok = dial->SetMode(mode);
                           return ok ? "ok " + keys_mode_text(mode) : sync_text(false);
                       },
                       "ok 9 8 7 6 5"},
                      {"set refused, the mode kept",
                       {{2, "01 02 03 04 05", "", 5}},
                       [&] {
                           // Assigned again, because the row before left the device's 9 8 7 6 5 in
                           // it.
                           mode = {1, 2, 3, 4, 5};
                           const bool ok = dial->SetMode(mode);
                           // sync_text gives only the error on failure, so the mode is appended by
                           // hand to show that a refused set left it alone.
                           return sync_text(ok) + " " + keys_mode_text(mode);
                       },
                       "fail err=49 1 2 3 4 5"},
                  });
    listen<keys_rundel::RundelEvent>(dial);
    // The second and third bytes are signed: 0xFF is -1 and 0x80 is -128. word14 comes from the
    // last two of the sixteen bytes, high byte first: 0x1234 is 4660. The same bytes under event
    // number 1 produce nothing.
    rig.run_events(
        0x4600,
        {
            {"activity", 0, "01 FF 80 03 04 05 06 00 00 00 00 00 00 00 12 34",
             "dial 1 -1 -128 3 4 5 6 word14=4660"},
            {"another event number", 1, "01 FF 80 03 04 05 06 00 00 00 00 00 00 00 12 34", ""},
        },
        [&] { return listener.heard.take(); });
    // No new subscription is needed, since mode changes belong to the same event type as the
    // activity. Function 2 is the set and is reported with the other program's swid; function 1 is
    // the read and stays silent.
    rig.run_foreign(
        0x4600,
        {
            {"another program set the mode", 2, 3, "01 02 03 04 05", "mode swid=3 1 2 3 4 5"},
            {"another program read it", 1, 3, "01 02 03 04 05", ""},
        },
        [&] { return listener.heard.take(); });
}

} // namespace
