// The byte examples of the core features 0x0008, 0x0009, 0x0021, 0x00C2/0x00C3 and 0x00D0 as
// rows on the feature rig: what goes on the wire, what the call returns, what is heard.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "devio/features/ifeature_0008_switch_and_keep_alive.h"
#include "devio/features/ifeature_0009_subdevices.h"
#include "devio/features/ifeature_0021_crypto_identifier.h"
#include "devio/features/ifeature_00c0_dfu_control.h"
#include "devio/features/ifeature_00d0_dfu.h"
#include "devio/runtime/immediate_executor.h"
#include "support/feature_rig.h"

namespace {

using devio::Byte;
using devio::testing::feature_rig;
using devio::testing::rig_heard;
using devio::testing::sync_text;

TEST(CoreFeaturesRig, KeepAliveExamples) {
    feature_rig rig{{0x0008}};
    auto keep = rig.get<devio::IFeature0008SwitchAndKeepAlive>();
    ASSERT_TRUE(keep);
    // The results start at 0, so the expected 10 and 10000 can only come from the answer bytes 00
    // 0A and 27 10.
    auto range = [&] {
        std::uint16_t lo = 0, hi = 0;
        const bool ok = keep->getTimeoutRange(&lo, &hi);
        return sync_text(ok, {{"min", lo}, {"max", hi}});
    };
    // Builds one call per requested timeout. The inner lambda copies requested, because that
    // parameter is gone once alive returns; keep belongs to the test body and outlives the rows,
    // so a reference is enough.
    auto alive = [&](std::uint16_t requested) {
        return [&keep, requested] {
            std::uint16_t granted = 0;
            const bool ok = keep->keepAlive(requested, &granted);
            return sync_text(ok, {{"final", granted}});
        };
    };
    // A row holds its name, the expected exchanges, the call and the resulting text. An exchange
    // is the function number, the parameter bytes, the answer bytes and, where given, the error
    // that the device reports. Error 3 reaches the caller as last error 47.
    rig.run_calls(
        0x0008,
        {
            {"range", {{0, "", "00 0A 27 10"}}, range, "ok min=10 max=10000"},
            {"granted 500", {{1, "12 34", "01 F4"}}, alive(0x1234), "ok final=500"},
            {"out of range", {{1, "00 05", "", 3}}, alive(5), "fail err=47"},
            {"terminate", {{2, "", "FF FF"}}, [&] { return sync_text(keep->terminate()); }, "ok"},
        });
}

// Turns each event into one line of text, so that the rows below can compare index and flags as a
// single string.
class core_rig_subdevices : public devio::Subscriber<devio::IIFeature0009Subdevices::Event> {
public:
    void SubDeviceChanged(int index, devio::IIFeature0009Subdevices::SubdeviceFlags f) override {
        heard.add("index=" + std::to_string(index) + " flags=" + (f.bit4 ? "4" : "-") +
                  (f.bit5 ? "5" : "-") + (f.bit6 ? "6" : "-") + (f.bit7 ? "7" : "-"));
    }
    rig_heard heard;
};

TEST(CoreFeaturesRig, SubdeviceExamples) {
    feature_rig rig{{0x0009}};
    auto sub = rig.get<devio::IFeature0009Subdevices>();
    ASSERT_TRUE(sub);
    auto count = [&] {
        std::uint8_t n = 0;
        devio::IIFeature0009Subdevices::CountFlags f;
        const bool ok = sub->GetCount(&n, &f);
        return sync_text(ok, {{"count", n}, {"bit6", f.bit6}, {"bit7", f.bit7}});
    };
    auto info = [&] {
        std::uint8_t i = 0;
        devio::IIFeature0009Subdevices::SubdeviceFlags f;
        // Set beforehand on purpose: the answer's flag byte 0x0F has bit 4 clear, so the expected
        // bit4=0 proves that the call overwrites old flags and does not merely add to them.
        f.bit4 = true;
        // The index 7 must go out as the only parameter byte, 07. The second answer byte 0x2A
        // comes back as info 42.
        const bool ok = sub->GetSubdeviceInfo(7, &f, &i);
        return sync_text(ok, {{"bit4", f.bit4}, {"bit7", f.bit7}, {"info", i}});
    };
    rig.run_calls(
        0x0009,
        {
            {"both flags", {{0, "", "03 C0"}}, count, "ok count=3 bit6=1 bit7=1"},
            {"no flags", {{0, "", "03 3F"}}, count, "ok count=3 bit6=0 bit7=0"},
            {"low nibble only", {{1, "07", "0F 2A"}}, info, "ok bit4=0 bit7=0 info=42"},
            {"function 2", {{2, "", ""}}, [&] { return sync_text(sub->SendFunction2()); }, "ok"},
        });
    core_rig_subdevices listener;
    listener.subscribe(sub, devio::immediate_executor());
    // An empty expected text means that nothing was heard: event number 1 carries the same bytes
    // as the first row and still must not reach the listener.
    rig.run_events(0x0009,
                   {
                       {"example", 0, "02 A5", "index=2 flags=-5-7"},
                       {"index 255", 0, "FF F0", "index=255 flags=4567"},
                       {"another event number", 1, "02 A5", ""},
                   },
                   [&] { return listener.heard.take(); });
}

// Records only the software id, which is all that the callback passes on.
class core_rig_regen : public devio::Subscriber<devio::IIFeature0021CryptoIdentifier::RegenDetect> {
public:
    void onRegenerateIdentifier(std::uint32_t swid) override {
        heard.add("swid=" + std::to_string(swid));
    }
    rig_heard heard;
};

TEST(CoreFeaturesRig, CryptoIdentifierExamples) {
    feature_rig rig{{0x0021}};
    auto crypto = rig.get<devio::IFeature0021CryptoIdentifier>();
    ASSERT_TRUE(crypto);
    auto identifier = [&] {
        std::vector<Byte> id;
        const bool ok = crypto->GetIdentifier(id);
        // The checks for an empty vector are needed because front() and back() are undefined on
        // one; -1 cannot be mistaken for a byte.
        return sync_text(ok, {{"size", static_cast<long long>(id.size())},
                              {"first", id.empty() ? -1 : id.front()},
                              {"last", id.empty() ? -1 : id.back()}});
    };
    // One GetIdentifier call makes two requests, function 0 and then function 1, and joins the
    // answers in that order: 16 + 16 = 32 bytes, from 0x00 to 0x1F = 31. If the second request
    // fails, the whole call fails, although the first half had arrived. Error 5 is seen as 49
    // here.
    rig.run_calls(0x0021,
                  {
                      {"two halves",
                       {{0, "", "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"},
                        {1, "", "10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F"}},
                       identifier,
                       "ok size=32 first=0 last=31"},
                      {"the second half not allowed",
                       {{0, "", "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"}, {1, "", "", 5}},
                       identifier,
                       "fail err=49"},
                      {"regenerate",
                       {{2, "", ""}},
                       [&] { return sync_text(crypto->RegenerateIdentifier()); },
                       "ok"},
                  });
    core_rig_regen listener;
    listener.subscribe(crypto, devio::immediate_executor());
    // These rows give the function number and the software id of a request made by someone else.
    // Function 2 is reported with its id 5, while a foreign read with function 0 stays silent.
    rig.run_foreign(0x0021,
                    {
                        {"another program regenerates", 2, 5, "", "swid=5"},
                        {"another program reads", 0, 5, "00 01", ""},
                    },
                    [&] { return listener.heard.take(); });
}

TEST(CoreFeaturesRig, DfuControlExamples) {
    // Both features share one rig, and each run_calls below names the feature that its rows belong
    // to.
    feature_rig rig{{0x00C2, 0x00C3}};
    auto c2 = rig.get<devio::IFeature00c2DFUControl>();
    auto c3 = rig.get<devio::IFeature00c3DFUControl>();
    ASSERT_TRUE(c2 && c3);
    auto c2_read = [&] {
        bool flag = false;
        const bool ok = c2->GetDfuControl(&flag);
        return sync_text(ok, {{"flag", flag}});
    };
    // Device error 5 comes out as the general code 1 here, unlike in the crypto identifier rows,
    // where the same error gives 49. For the write the caller passes only 5 and 7; the feature
    // itself adds the two zeros and the three closing bytes.
    rig.run_calls(0x00C2, {
                              {"byte 2 0xFE", {{0, "", "00 00 FE"}}, c2_read, "ok flag=0"},
                              {"byte 2 0xFF", {{0, "", "00 00 FF"}}, c2_read, "ok flag=1"},
                              {"refused reads as Failure", {{0, "", "", 5}}, c2_read, "fail err=1"},
                              {"write 5 and 7",
                               {{1, "05 07 00 00 D0 F6 A5", ""}},
                               [&] { return sync_text(c2->SetDfuControl(5, 7)); },
                               "ok"},
                          });
    auto c3_read = [&] {
        bool flag = false;
        Byte a = 0, b = 0, c = 0;
        std::vector<Byte> further;
        const bool ok = c3->GetDfuControl(&flag, &a, &b, &c, &further);
        // The three further bytes are packed into one number for the text: 0x112233 is 1122867.
        // Any other size gives -1, which also keeps the indexing within bounds.
        return sync_text(
            ok, {{"flag", flag},
                 {"first", a},
                 {"second", b},
                 {"third", c},
                 {"further",
                  further.size() == 3 ? (further[0] << 16 | further[1] << 8 | further[2]) : -1}});
    };
    rig.run_calls(0x00C3, {
                              {"state example",
                               {{0, "", "03 0A 0B 0C 11 22 33"}},
                               c3_read,
                               "ok flag=1 first=10 second=11 third=12 further=1122867"},
                          });
}

// The payload arrives with the packet number still in bytes 0 to 3, so the status is looked up at
// byte 4. A payload too short for it shows as -1.
class core_rig_dfu : public devio::Subscriber<devio::IIFeature00d0DFU::Report> {
public:
    void onDfuStatus(std::uint32_t packet, std::vector<Byte> payload) override {
        heard.add("packet=" + std::to_string(packet) +
                  " status=" + std::to_string(payload.size() > 4 ? payload[4] : -1));
    }
    rig_heard heard;
};

TEST(CoreFeaturesRig, DfuExamples) {
    feature_rig rig{{0x00D0}};
    auto dfu = rig.get<devio::IFeature00d0DFU>();
    ASSERT_TRUE(dfu);
    core_rig_dfu listener;
    // Subscribed before the calls, because the answer to a sent packet is reported to listeners
    // too, as the check after the rows shows.
    listener.subscribe(dfu, devio::immediate_executor());
    rig.run_calls(0x00D0, {
                              {"index 5 goes as number 6 with function 2",
                               {{2, "AA BB", "00 00 00 09 01"}},
                               [&] {
                                   // Index 5 becomes number 6, and 6 modulo 4 selects function 2.
                                   // The data bytes travel alone; the number itself is not among
                                   // the parameters.
                                   return sync_text(dfu->DFUSendPacket(5, {0xAA, 0xBB}));
                               },
                               "ok"},
                              {"the start with low voltage",
                               {{4, "01 02 03 04", "00 00 00 00 11"}},
                               [&] {
                                   std::int32_t status = 0;
                                   // The call succeeds even though the device answers with status
                                   // 0x11 = 17: success means that an answer came, and the caller
                                   // has to look at the status separately.
                                   const bool ok = dfu->DfuStart({1, 2, 3, 4}, &status, nullptr);
                                   return sync_text(ok, {{"status", status}});
                               },
                               "ok status=17"},
                          });
    // The answer to the packet named number 9, but the listener hears 6, the number that was sent;
    // only the status is taken from the answer. The start command leaves no line of its own.
    EXPECT_EQ(listener.heard.take(), "packet=6 status=1");
    // Unlike the subdevice events, a report is accepted under event number 3 as well as 0.
    rig.run_events(0x00D0,
                   {
                       {"example", 0, "00 00 01 2C 01", "packet=300 status=1"},
                       {"any event number", 3, "00 00 00 02 03", "packet=2 status=3"},
                   },
                   [&] { return listener.heard.take(); });
}

} // namespace
