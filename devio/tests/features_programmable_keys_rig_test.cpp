// The special-keys features 0x1B00, 0x1B03 and 0x1B04 on the feature rig: their controls and
// reporting as call rows, key, raw-motion and diversion reports as event and foreign rows, and
// the refusals of control ids the wire cannot carry.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/features/feature_1b03_programmable_keys.h"
#include "devio/features/feature_1b04_programmable_keys.h"
#include "devio/features/ifeature_1b00_programmable_keys.h"
#include "devio/features/ifeature_1b03_programmable_keys.h"
#include "devio/features/ifeature_1b04_programmable_keys.h"
#include "devio/features/programmable_keys_codec.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "support/feature_rig.h"
#include "support/feature_test_device.h"
#include "support/xlog_line_capture.h"

namespace {

using devio::Byte;
using devio::IIFeature1B00SpecialKeys;
using devio::IIFeature1B03SpecialKeys;
using devio::IIFeature1B04SpecialKeys;
using devio::testing::feature_rig;
using devio::testing::future_text;
using devio::testing::rig_bytes;
using devio::testing::rig_fields;
using devio::testing::sync_text;

std::string special_keys_ids(const std::vector<unsigned int>& ids) {
    std::string text;
    for (unsigned int id : ids) {
        char part[16];
        std::snprintf(part, sizeof part, "%s%X", text.empty() ? "" : ",", id);
        text += part;
    }
    return text;
}

class special_keys_listener : public devio::Subscriber<IIFeature1B00SpecialKeys::KeyReport>,
                              public devio::Subscriber<IIFeature1B03SpecialKeys::KeyReport>,
                              public devio::Subscriber<IIFeature1B04SpecialKeys::KeyReport>,
                              public devio::Subscriber<IIFeature1B04SpecialKeys::RawXYReport>,
                              public devio::Subscriber<IIFeature1B04SpecialKeys::RawWheelReport> {
public:
    void onKeyChange(std::vector<unsigned int> ids) override {
        heard_.add("keys " + special_keys_ids(ids));
    }
    void OnKeyDiverted(unsigned int swid, unsigned int control, bool diverted) override {
        heard_.add("diverted swid=" + std::to_string(swid) + " control=" + std::to_string(control) +
                   " diverted=" + std::to_string(diverted));
    }
    void OnKeyDiverted(unsigned int swid, unsigned int control, bool bit1, bool diverted,
                       unsigned int remap) override {
        heard_.add("diverted swid=" + std::to_string(swid) + " control=" + std::to_string(control) +
                   " bit1=" + std::to_string(bit1) + " diverted=" + std::to_string(diverted) +
                   " remap=" + std::to_string(remap));
    }
    void onKeyEvents(std::vector<unsigned int> ids, std::vector<unsigned int> values) override {
        heard_.add("events " + special_keys_ids(ids) + " values " + special_keys_ids(values));
    }
    void onRawXY(int x, int y) override {
        heard_.add("xy " + std::to_string(x) + " " + std::to_string(y));
    }
    void onRawWheel(bool flag, unsigned int value, int motion) override {
        heard_.add("wheel " + std::to_string(flag) + " " + std::to_string(value) + " " +
                   std::to_string(motion));
    }
    std::string take() { return heard_.take(); }

private:
    devio::testing::rig_heard heard_;
};

struct SpecialKeysRig : ::testing::Test {
    feature_rig rig{{0x1B00, 0x1B03, 0x1B04}};
    std::shared_ptr<devio::IFeature1B00SpecialKeys> k00 = rig.get<devio::IFeature1B00SpecialKeys>();
    std::shared_ptr<devio::IFeature1B03SpecialKeys> k03 = rig.get<devio::IFeature1B03SpecialKeys>();
    std::shared_ptr<devio::IFeature1B04SpecialKeys> k04 = rig.get<devio::IFeature1B04SpecialKeys>();
    special_keys_listener listener;

    void SetUp() override {
        ASSERT_TRUE(k00 && k03 && k04);
        listener.devio::Subscriber<IIFeature1B00SpecialKeys::KeyReport>::subscribe(
            k00, devio::immediate_executor());
        listener.devio::Subscriber<IIFeature1B03SpecialKeys::KeyReport>::subscribe(
            k03, devio::immediate_executor());
        listener.devio::Subscriber<IIFeature1B04SpecialKeys::KeyReport>::subscribe(
            k04, devio::immediate_executor());
        listener.devio::Subscriber<IIFeature1B04SpecialKeys::RawXYReport>::subscribe(
            k04, devio::immediate_executor());
        listener.devio::Subscriber<IIFeature1B04SpecialKeys::RawWheelReport>::subscribe(
            k04, devio::immediate_executor());
    }
    template <class Keys>
    std::string info(Keys& keys, unsigned int index) {
        std::uint32_t control = 0, task = 0;
        Byte flags = 0;
        const bool ok = keys.GetCtrlIdInfo(index, &control, &task, &flags);
        return sync_text(ok, {{"control", control}, {"task", task}, {"flags", flags}});
    }
    std::string info04(unsigned int index) {
        return future_text(k04->GetCtrlIdInfo(index),
                           [](const IIFeature1B04SpecialKeys::GetCtrlIdInfoResponse& r) {
                               return rig_fields{{"control", r.control_id},
                                                 {"task", r.task_id},
                                                 {"flags", r.control_flags},
                                                 {"b5", r.byte5},
                                                 {"b6", r.byte6},
                                                 {"b7", r.byte7},
                                                 {"b8", r.byte8}};
                           });
    }
    std::string reporting04_blocking(unsigned int control) {
        Byte flags = 0, b5 = 0;
        std::uint32_t remap = 0;
        const bool ok = k04->GetCtrlIdReporting(control, &flags, &remap, &b5);
        return sync_text(ok, {{"flags", flags}, {"remap", remap}, {"b5", b5}});
    }
};

TEST_F(SpecialKeysRig, Calls1B00And1B03) {
    std::uint32_t count = 0;
    Byte flags = 0;
    rig.run_calls(0x1B00, {
                              {"count",
                               {{0, "", "05"}},
                               [&] {
                                   const bool ok = k00->GetCount(&count);
                                   return sync_text(ok, {{"count", count}});
                               },
                               "ok count=5"},
                              {"index 0x1FF sends its low byte",
                               {{1, "FF", "00 C3 00 A8 02"}},
                               [&] { return info(*k00, 0x1FF); },
                               "ok control=195 task=168 flags=2"},
                          });
    rig.run_calls(0x1B03,
                  {
                      {"count",
                       {{0, "", "07"}},
                       [&] {
                           const bool ok = k03->GetCount(&count);
                           return sync_text(ok, {{"count", count}});
                       },
                       "ok count=7"},
                      {"info",
                       {{1, "02", "00 50 00 38 01"}},
                       [&] { return info(*k03, 2); },
                       "ok control=80 task=56 flags=1"},
                      // A reader keeps the low 16 bits; byte 2 counts whatever bytes 0-1 name.
                      {"reporting of 0x10050",
                       {{4, "00 50", "00 99 03"}},
                       [&] {
                           const bool ok = k03->GetCtrlIdReporting(0x10050, &flags);
                           return sync_text(ok, {{"flags", flags}});
                       },
                       "ok flags=3"},
                      {"set reporting",
                       {{5, "00 50 01", "AA BB"}},
                       [&] { return sync_text(k03->SetCtrlIdReporting(0x50, 0x01)); },
                       "ok"},
                      {"set reporting of 0x10050 is refused",
                       {},
                       [&] { return sync_text(k03->SetCtrlIdReporting(0x10050, 0x01)); },
                       "fail err=46"},
                      {"set reporting refused by the device",
                       {{5, "00 51 01", "", 2}},
                       [&] { return sync_text(k03->SetCtrlIdReporting(0x51, 0x01)); },
                       "fail err=46"},
                  });
}

TEST_F(SpecialKeysRig, Calls1B04) {
    rig.run_calls(
        0x1B04,
        {
            {"count",
             {{0, "", "0C"}},
             [&] {
                 return future_text(k04->GetCount(),
                                    [](const IIFeature1B04SpecialKeys::GetCountResponse& r) {
                                        return rig_fields{{"count", r.count}};
                                    });
             },
             "ok count=12"},
            {"info",
             {{1, "03", "00 52 00 38 31 02 01 00 04"}},
             [&] { return info04(3); },
             "ok control=82 task=56 flags=49 b5=2 b6=1 b7=0 b8=4"},
            {"index 0x1FF",
             {{1, "FF", "00 52 00 38 31"}},
             [&] { return info04(0x1FF); },
             "ok control=82 task=56 flags=49 b5=0 b6=0 b7=0 b8=0"},
            {"reporting of 0x100C3",
             {{2, "00 C3", "00 C3 03 01 50 00"}},
             [&] { return reporting04_blocking(0x100C3); },
             "ok flags=3 remap=336 b5=0"},
            {"set reporting",
             {{3, "00 C3 03 00 C4 00", "12"}},
             [&] { return future_text(k04->SetCtrlIdReportingAsync(0xC3, 0x03, 0xC4, 0)); },
             "ok"},
            {"the blocking form",
             {{3, "00 C3 03 01 C4 07", ""}},
             [&] { return sync_text(k04->SetCtrlIdReporting(0xC3, 0x03, 0x101C4, 7)); },
             "ok"},
            {"set reporting of 0x100C3 is refused",
             {},
             [&] { return future_text(k04->SetCtrlIdReportingAsync(0x100C3, 3, 0, 0)); },
             "fail err=46"},
            {"the blocking form refuses it too",
             {},
             [&] { return sync_text(k04->SetCtrlIdReporting(0x10000, 3, 0, 0)); },
             "fail err=46"},
            {"no answer", {{1, "04", "", 5}}, [&] { return info04(4); }, "fail err=49"},
        });
    // The blocking and asynchronous forms agree on every field.
    std::uint32_t c = 0, t = 0, b5 = 0, b6 = 0;
    Byte f = 0, b7 = 0, b8 = 0;
    rig.run_calls(0x1B04,
                  {{"info, blocking",
                    {{1, "05", "00 52 00 38 31 02 01 00 04"}},
                    [&] {
                        const bool ok = k04->GetCtrlIdInfo(5, &c, &t, &f, &b5, &b6, &b7, &b8);
                        return sync_text(ok, {{"control", c},
                                              {"task", t},
                                              {"flags", f},
                                              {"b5", b5},
                                              {"b6", b6},
                                              {"b7", b7},
                                              {"b8", b8}});
                    },
                    "ok control=82 task=56 flags=49 b5=2 b6=1 b7=0 b8=4"},
                   {"reporting, asynchronous",
                    {{2, "00 C4", "00 C4 03 01 50 00"}},
                    [&] {
                        return future_text(
                            k04->GetCtrlIdReporting(0xC4),
                            [](const IIFeature1B04SpecialKeys::GetCtrlIdReportingResponse& r) {
                                return rig_fields{{"flags", r.reporting_flags},
                                                  {"remap", r.remap},
                                                  {"b5", r.byte5}};
                            });
                    },
                    "ok flags=3 remap=336 b5=0"},
                   {"count, blocking",
                    {},
                    [&] {
                        std::uint32_t n = 0;
                        const bool ok = k04->GetCount(&n);
                        return sync_text(ok, {{"count", n}});
                    },
                    // Answered from the device's cache after the first count.
                    "ok count=12"}});
}

TEST_F(SpecialKeysRig, Events) {
    rig.run_events(0x1B00,
                   {
                       {"any event number", 5, "00 52 00 53 00 00 00 00", "keys 52,53,0,0"},
                   },
                   [&] { return listener.take(); });
    rig.run_events(0x1B03, {{"a key change", 0, "00 C3 00 00 00 00 00 00", "keys C3,0,0,0"}},
                   [&] { return listener.take(); });
    rig.run_events(
        0x1B04,
        {
            {"key change", 0, "00 C3 00 C4 00 00 00 00", "keys C3,C4,0,0"},
            {"raw XY", 1, "FF FE 00 05 00 00 00 00", "xy -2 5"},
            {"key events", 2, "00 C3 01 00 C4 00 00 00 00 00 00 00 00 00 00",
             "events C3,C4,0,0,0 values 1,0,0,0,0"},
            {"raw wheel", 4, "13 FF FF 00 00 00 00 00", "wheel 1 3 -1"},
            {"raw wheel without the flag", 4, "2F 00 10 00 00 00 00 00", "wheel 0 15 16"},
            {"event 3", 3, "01 02 03 04 05 06 07 08", ""},
            {"event 5", 5, "01 02 03 04 05 06 07 08", ""},
        },
        [&] { return listener.take(); });
}

TEST_F(SpecialKeysRig, ForeignAnswers) {
    devio::testing::xlog_line_capture log;
    rig.run_foreign(
        0x1B03,
        {
            {"diverted", 5, 2, "00 C3 01", "diverted swid=2 control=195 diverted=1"},
            {"not diverted", 5, 2, "00 C3 02", "diverted swid=2 control=195 diverted=0"},
            {"a reporting read", 4, 2, "00 C3 01", ""},
        },
        [&] { return listener.take(); });
    rig.run_foreign(0x1B04,
                    {
                        {"diverted and remapped", 3, 3, "00 C3 03 00 C4",
                         "diverted swid=3 control=195 bit1=1 diverted=1 remap=196"},
                        {"bit 1 only", 3, 3, "00 C3 02 00 00",
                         "diverted swid=3 control=195 bit1=1 diverted=0 remap=0"},
                        {"a reporting read", 2, 3, "00 C3 03", ""},
                    },
                    [&] { return listener.take(); });
    EXPECT_EQ(log.lines_containing("Feature1B04SpecialKeys::onUnexpectedResponse(func=2, swid=0x3)")
                  .size(),
              1u);
    EXPECT_EQ(
        log.lines_containing("sending OnKeyDiverted(swid=0x3 control=195, diverted=1, remap=196)")
            .size(),
        1u);
}

// When the device cannot be put into the configured state the write did not happen: the
// asynchronous form fails with the reason (Failure when none was left), the blocking one
// returns false, and nothing is sent.
TEST(SpecialKeysConfigured, SetReportingFailsWhenTheDeviceCannotBeConfigured) {
    auto device = std::make_shared<devio::testing::feature_test_device>();
    device->set_configured_result = false;
    auto k04 =
        std::make_shared<devio::Feature1B04SpecialKeys>(0x1B04, 4, device, devio::ProtocolVexil20);
    auto k03 =
        std::make_shared<devio::Feature1B03SpecialKeys>(0x1B03, 5, device, devio::ProtocolVexil20);
    devio::set_last_error(devio::ErrorCode::DeviceRemoved);
    EXPECT_EQ(future_text(k04->SetCtrlIdReportingAsync(0xC3, 3, 0, 0)), "fail err=1");
    EXPECT_FALSE(k04->SetCtrlIdReporting(0xC3, 3, 0, 0));
    EXPECT_EQ(devio::get_last_error().code(), devio::ErrorCode::Failure);
    EXPECT_FALSE(k03->SetCtrlIdReporting(0xC3, 3));
    EXPECT_TRUE(device->sent_data().empty());
    EXPECT_EQ(device->set_configured_calls, 3);
}

TEST(SpecialKeysCodec, MalformedPayloads) {
    namespace k = devio::special_keys;
    namespace k4 = devio::special_keys_1b04;
    struct row {
        const char* name;
        std::string payload;
        bool count, info, reporting, diversion, keys, keys04, events04, diversion04;
    };
    const std::vector<row> rows = {
        {"empty", "", false, false, false, false, false, false, false, false},
        {"one byte", "05", true, false, false, false, false, false, false, false},
        {"three bytes", "00 C3 01", true, false, true, true, false, false, false, false},
        {"five bytes", "00 C3 01 00 C4", true, true, true, true, false, false, false, true},
        {"seven bytes", "00 C3 00 C4 00 00 00", true, true, true, true, false, false, false, true},
        {"eight bytes", "00 C3 00 C4 00 00 00 00", true, true, true, true, true, true, false, true},
        {"fourteen bytes", "00 C3 01 00 C4 00 00 00 00 00 00 00 00 00", true, true, true, true,
         true, true, false, true},
        {"fifteen bytes", "00 C3 01 00 C4 00 00 00 00 00 00 00 00 00 00", true, true, true, true,
         true, true, true, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto p = rig_bytes(r.payload);
        EXPECT_EQ(k::decodeCount(p).has_value(), r.count);
        EXPECT_EQ(k::decodeCtrlIdInfo(p).has_value(), r.info);
        EXPECT_EQ(k::decodeReporting(p).has_value(), r.reporting);
        EXPECT_EQ(k::decodeDiversion(p).has_value(), r.diversion);
        EXPECT_EQ(k::decodeKeyChange(p).has_value(), r.keys);
        EXPECT_EQ(k4::decodeKeyChange(p).has_value(), r.keys04);
        EXPECT_EQ(k4::decodeRawXY(p).has_value(), r.keys04);
        EXPECT_EQ(k4::decodeRawWheel(p).has_value(), r.keys04);
        EXPECT_EQ(k4::decodeKeyEvents(p).has_value(), r.events04);
        EXPECT_EQ(k4::decodeDiversion(p).has_value(), r.diversion04);
    }
    EXPECT_FALSE(k::controlIdParams(0x10000).has_value());
    EXPECT_EQ(*k::controlIdParams(0xFFFF), rig_bytes("FF FF"));
    EXPECT_FALSE(k4::setReportingParams(0x10000, 0, 0, 0).has_value());
}

} // namespace
