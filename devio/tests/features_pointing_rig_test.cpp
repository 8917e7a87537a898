// Button swap (0x2005), axes orientation (0x2006) and the two wheel mode features (0x2110,
// 0x2111, both driven through IFeature211XWendrelBase) on the feature rig: what each call puts
// on the wire, how it reads the simulated device's answer, and what another program's set
// becomes.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "devio/features/ifeature_2005_button_swap_cancel.h"
#include "devio/features/ifeature_2006_pointer_axes_orientation.h"
#include "devio/features/ifeature_2110_wendrel.h"
#include "devio/features/ifeature_2111_wendrel_with_tunable_torque.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"
#include "support/feature_rig.h"

namespace {

using devio::testing::feature_rig;
using devio::testing::rig_heard;
using devio::testing::sync_text;

TEST(ButtonSwapOnRig, CallsAndForeignSets) {
    feature_rig rig({0x2005});
    auto swap = rig.get<devio::IFeature2005ButtonSwapCancel>();
    ASSERT_TRUE(swap);
    auto get = [&] {
        bool state = false;
        const bool ok = swap->GetSwapMode(&state);
        return sync_text(ok, {{"state", state}});
    };
    rig.run_calls(0x2005, {
                              {"any nonzero byte is true", {{0, "", "02"}}, get, "ok state=1"},
                              {"zero is false", {{0, "", "00"}}, get, "ok state=0"},
                              {"a device error", {{0, "", "", 5}}, get, "fail err=49"},
                              {"true goes out as 1",
                               {{1, "01", "01"}},
                               [&] { return sync_text(swap->SetSwapMode(true)); },
                               "ok"},
                              {"false goes out as 0",
                               {{1, "00", "00"}},
                               [&] { return sync_text(swap->SetSwapMode(false)); },
                               "ok"},
                              {"whatever state the device answers",
                               {{1, "01", "00"}},
                               [&] { return sync_text(swap->SetSwapMode(true)); },
                               "ok"},
                          });

    struct listener : devio::Subscriber<devio::IIFeature2005ButtonSwapCancel::SettingChange> {
        void onSettingChange(unsigned int swid, bool state) override {
            heard.add("setting swid=" + std::to_string(swid) + " state=" + std::to_string(state));
        }
        rig_heard heard;
    } events;
    events.subscribe(swap, devio::immediate_executor());
    rig.run_foreign(0x2005,
                    {
                        {"a set to false", 1, 3, "00", "setting swid=3 state=0"},
                        {"a set to true", 1, 3, "01", "setting swid=3 state=1"},
                        {"a read", 0, 3, "01", ""},
                    },
                    [&] { return events.heard.take(); });
}

TEST(AxesOrientationOnRig, Calls) {
    feature_rig rig({0x2006});
    auto axes = rig.get<devio::IFeature2006PointerAxesOrientation>();
    ASSERT_TRUE(axes);
    rig.run_calls(0x2006, {
                              {"high byte first",
                               {{0, "", "80 01"}},
                               [&] {
                                   std::uint16_t o = 0;
                                   const bool ok = axes->GetAxesOrientation(&o);
                                   return sync_text(ok, {{"orientation", o}});
                               },
                               "ok orientation=32769"},
                              {"a null output",
                               {{0, "", "80 01"}},
                               [&] { return sync_text(axes->GetAxesOrientation(nullptr)); },
                               "ok"},
                              {"a set hands out the device's answer",
                               {{1, "01 02", "01 03"}},
                               [&] {
                                   std::uint16_t o = 0;
                                   const bool ok = axes->SetAxesOrientation(0x0102, &o);
                                   return sync_text(ok, {{"orientation", o}});
                               },
                               "ok orientation=259"},
                              {"a refused set",
                               {{1, "00 01", "", 2}},
                               [&] { return sync_text(axes->SetAxesOrientation(1, nullptr)); },
                               "fail err=46"},
                          });
}

// One text for both wheel mode features, through the interface they share.
std::string pointing_rig_status(devio::IFeature211XWendrelBase& wheel) {
    std::int32_t status = -1;
    std::uint8_t s1 = 99, s2 = 99;
    const bool ok = wheel.GetStatus(&status, &s1, &s2);
    return sync_text(ok, {{"status", status}, {"s1", s1}, {"s2", s2}});
}

std::string pointing_rig_set(devio::IFeature211XWendrelBase& wheel) {
    std::int32_t status = -1;
    std::uint8_t s1 = 99, s2 = 99;
    const bool ok = wheel.SetStatus(0x102, 5, 9, &status, &s1, &s2);
    return sync_text(ok, {{"status", status}, {"s1", s1}, {"s2", s2}});
}

std::string pointing_rig_capabilities(devio::IFeature211XWendrelBase& wheel) {
    bool flag = true;
    std::uint8_t a = 0, b = 0, c = 0;
    devio::set_last_error(devio::ErrorCode::Success);
    const bool ok = wheel.GetCapabilities(&flag, &a, &b, &c);
    return sync_text(ok, {{"flag", flag}, {"a", a}, {"b", b}, {"c", c}});
}

TEST(WheelModeOnRig, BothFeaturesThroughTheSharedInterface) {
    feature_rig rig({0x2110, 0x2111});
    std::shared_ptr<devio::IFeature211XWendrelBase> w2110 = rig.get<devio::IFeature2110Wendrel>();
    std::shared_ptr<devio::IFeature211XWendrelBase> w2111 =
        rig.get<devio::IFeature2111WendrelWithTunableTorque>();
    ASSERT_TRUE(w2110 && w2111);
    rig.run_calls(0x2110, {
                              // The second setting byte is not the feature's: it stays as it was.
                              {"status 255, not -1",
                               {{0, "", "FF 07 08"}},
                               [&] { return pointing_rig_status(*w2110); },
                               "ok status=255 s1=7 s2=99"},
                              {"a set sends two bytes",
                               {{1, "02 05", "02 05 09"}},
                               [&] { return pointing_rig_set(*w2110); },
                               "ok status=2 s1=5 s2=99"},
                              // No traffic, and the thread's last error as it was.
                              {"no capabilities",
                               {},
                               [&] { return pointing_rig_capabilities(*w2110); },
                               "fail err=0"},
                          });
    rig.run_calls(0x2111, {
                              {"capabilities: only bit 0 is the flag",
                               {{0, "", "FE 01 02 03"}},
                               [&] { return pointing_rig_capabilities(*w2111); },
                               "ok flag=0 a=1 b=2 c=3"},
                              {"status with both setting bytes",
                               {{1, "", "FF 07 08"}},
                               [&] { return pointing_rig_status(*w2111); },
                               "ok status=255 s1=7 s2=8"},
                              {"a set sends three bytes",
                               {{2, "02 05 09", "02 05 09"}},
                               [&] { return pointing_rig_set(*w2111); },
                               "ok status=2 s1=5 s2=9"},
                              {"a device error",
                               {{1, "", "", 9}},
                               [&] { return pointing_rig_status(*w2111); },
                               "fail err=53"},
                          });
}

} // namespace
