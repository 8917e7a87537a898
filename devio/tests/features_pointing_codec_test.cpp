// The codecs of the pointing and wheel features (0x2005 ... 0x2250) over malformed and edge
// payloads: each refuses exactly what is shorter than its layout and reads nothing past it.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devio/features/activity_tracking_codec.h"
#include "devio/features/adjustable_dpi_codec.h"
#include "devio/features/angle_snapping_codec.h"
#include "devio/features/button_swap_cancel_codec.h"
#include "devio/features/hires_wheel_codec.h"
#include "devio/features/hybrid_tracking_codec.h"
#include "devio/features/pointer_axes_orientation_codec.h"
#include "devio/features/pointer_motion_scaling_codec.h"
#include "devio/features/ratchet_wheel_codec.h"
#include "devio/features/surface_tuning_codec.h"
#include "devio/features/thumbwheel_codec.h"
#include "devio/features/wendrel_codec.h"
#include "support/feature_rig.h"

namespace {

using devio::Byte;
using devio::testing::rig_bytes;
using Bytes = std::vector<Byte>;

template <class T, class Print>
std::string pointing_codec_text(const std::optional<T>& v, Print print) {
    return v ? print(*v) : std::string("refused");
}

std::string pointing_codec_number(long long v) {
    return std::to_string(v);
}

struct pointing_codec_row {
    const char* name;
    std::function<std::string(const Bytes&)> decode;
    const char* payload;
    const char* expected;
};

TEST(PointingCodecs, MalformedAndEdgePayloads) {
    namespace at = devio::activity_tracking;
    namespace dpi = devio::adjustable_dpi;
    namespace hw = devio::hires_wheel;
    namespace ht = devio::hybrid_tracking;
    namespace st = devio::surface_tuning;
    namespace tw = devio::thumbwheel;
    const auto swap = [](const Bytes& p) {
        return pointing_codec_text(devio::button_swap_cancel::decodeState(p),
                                   pointing_codec_number);
    };
    const auto axes = [](const Bytes& p) {
        return pointing_codec_text(devio::pointer_axes_orientation::decodeOrientation(p),
                                   pointing_codec_number);
    };
    const auto w2110 = [](const Bytes& p) {
        return pointing_codec_text(devio::wendrel_2110::decodeStatus(p), [](auto s) {
            return std::to_string(s.status) + "/" + std::to_string(s.setting);
        });
    };
    const auto w2111caps = [](const Bytes& p) {
        return pointing_codec_text(devio::wendrel_2111::decodeCapabilities(p), [](auto c) {
            return std::to_string(c.flag) + "/" + std::to_string(c.value3);
        });
    };
    const auto w2111 = [](const Bytes& p) {
        return pointing_codec_text(devio::wendrel_2111::decodeStatus(p),
                                   [](auto s) { return std::to_string(s.setting2); });
    };
    const auto capability = [](const Bytes& p) {
        return pointing_codec_text(hw::decodeCapability(p), [](auto c) {
            return std::to_string(c.c0) + "/" + std::to_string(c.k[4]) + "/" + std::to_string(c.c3);
        });
    };
    const auto mode = [](const Bytes& p) {
        return pointing_codec_text(hw::decodeMode(p), [](auto m) { return std::to_string(m.v2); });
    };
    const auto movement = [](const Bytes& p) {
        return pointing_codec_text(hw::decodeMovement(p), [](auto m) {
            return std::to_string(m.flag) + "/" + std::to_string(m.value) + "/" +
                   std::to_string(m.first) + "/" + std::to_string(m.second);
        });
    };
    const auto analytics = [](const Bytes& p) {
        return pointing_codec_text(hw::decodeForeignAnalytics(p),
                                   [](const Bytes& d) { return std::to_string(d.size()); });
    };
    const auto ratchet = [](const Bytes& p) {
        const auto m = devio::ratchet_wheel::decodeMovement(p);
        return std::to_string(devio::ratchet_wheel::decodeMode(p)) + "/" +
               std::to_string(m.signed0) + "/" + std::to_string(m.signed1);
    };
    const auto thumb = [](const Bytes& p) {
        return pointing_codec_text(tw::decodeEvent(p), [](auto e) {
            return std::to_string(e.word0) + "/" + std::to_string(e.byte5Bit3);
        });
    };
    const auto thumbInfo = [](const Bytes& p) {
        return pointing_codec_text(tw::decodeInfo(p),
                                   [](auto i) { return std::to_string(i.word6); });
    };
    const auto thumbStatus = [](const Bytes& p) {
        return pointing_codec_text(tw::decodeStatus(p), [](auto s) {
            return std::to_string(s.mode) + "/" + std::to_string(s.byte1Bit2);
        });
    };
    const auto list = [](const Bytes& p) {
        const dpi::DpiList l = dpi::decodeDpiList(p, 0);
        std::string text = std::to_string(static_cast<int>(l.result));
        for (const auto& e : l.entries)
            text += (e.step ? " s" : " ") + std::to_string(e.value);
        return text;
    };
    const auto current = [](const Bytes& p) {
        return pointing_codec_text(dpi::decodeCurrentDpi(p), pointing_codec_number);
    };
    const auto defaults = [](const Bytes& p) { return std::to_string(dpi::decodeDefaultDpi(p)); };
    const auto scaling = [](const Bytes& p) {
        return pointing_codec_text(devio::pointer_motion_scaling::decodeScaling(p),
                                   pointing_codec_number) +
               "/" + std::to_string(devio::pointer_motion_scaling::decodeLoggedScaling(p));
    };
    const auto snapping = [](const Bytes& p) {
        return pointing_codec_text(devio::angle_snapping::decodeEnabled(p), pointing_codec_number);
    };
    const auto calibration = [](const Bytes& p) {
        return pointing_codec_text(st::decodeCalibration(p), [](auto c) {
            return std::to_string(c.success) + "/" + std::to_string(c.byte2);
        });
    };
    const auto tuningInfo = [](const Bytes& p) {
        return pointing_codec_text(st::decodeInfo(p), [](auto i) { return std::to_string(i[8]); });
    };
    const auto speed = [](const Bytes& p) {
        return pointing_codec_text(ht::decodeSpeedInfo(p),
                                   [](auto s) { return std::to_string(s.word14); });
    };
    const auto hybridMode = [](const Bytes& p) {
        return pointing_codec_text(ht::decodeReportingMode(p), pointing_codec_number);
    };
    const auto activity = [](const Bytes& p) {
        return pointing_codec_text(at::decodeMode(p),
                                   [](auto m) {
                                       return std::to_string(m.enabled) + "/" +
                                              std::to_string(m.byte1Bit0);
                                   }) +
               "/" + std::to_string(at::decodeForeignMode(p));
    };
    const auto counters = [](const Bytes& p) {
        return pointing_codec_text(at::decodeData(p),
                                   [](auto d) { return std::to_string(d.negY); });
    };
    const pointing_codec_row rows[] = {
        {"swap: empty", swap, "", "refused"},
        {"swap: any nonzero", swap, "02", "1"},
        {"axes: one byte", axes, "80", "refused"},
        {"axes: high byte first", axes, "80 01", "32769"},
        {"2110: one byte", w2110, "05", "refused"},
        {"2110: two", w2110, "FF 07", "255/7"},
        {"2111 capabilities: three bytes", w2111caps, "01 02 03", "refused"},
        {"2111 capabilities: bit 0 only", w2111caps, "FE 01 02 03", "0/3"},
        {"2111 status: two bytes", w2111, "01 02", "refused"},
        {"hires capability: one byte", capability, "07", "refused"},
        {"hires capability: two bytes, C3 as 0", capability, "07 FF", "7/1/0"},
        {"hires mode: two bytes", mode, "0D 34", "refused"},
        {"hires movement: four bytes", movement, "13 FF FE 00", "refused"},
        {"hires movement", movement, "13 FF FE 00 05", "1/3/-2/5"},
        {"hires analytics: 15", analytics, "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E",
         "refused"},
        {"hires analytics: 17", analytics, "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10",
         "refused"},
        {"ratchet: empty reads 0", ratchet, "", "0/0/0"},
        {"ratchet: one byte", ratchet, "FF", "255/-1/0"},
        {"thumb event: five bytes", thumb, "00 78 00 10 02", "refused"},
        {"thumb event: bit 0 of byte 5 is no flag", thumb, "FF 88 00 10 02 01", "65416/0"},
        {"thumb info: seven bytes", thumbInfo, "00 78 00 10 01 0F 12", "refused"},
        {"thumb info", thumbInfo, "00 78 00 10 01 0F 12 34", "4660"},
        {"thumb status: one byte", thumbStatus, "01", "refused"},
        {"thumb status: the mode byte as sent", thumbStatus, "02 04", "2/1"},
        {"dpi list: four bytes", list, "00 00 C8 00", "2"},
        {"dpi list: another index", list, "01 00 C8 00 00", "56"},
        {"dpi list: a lone last byte", list, "00 00 C8 E0 32 0F", "56 200 s50"},
        {"dpi list: pairs to the end", list, "00 00 C8 E1 00", "0 200 57600"},
        {"dpi list: stops at 0000", list, "00 00 C8 00 00 0F A0", "0 200"},
        {"dpi list: a later step replaces", list, "00 E0 01 E0 02 00 00", "0 s1 s2"},
        {"current dpi: two bytes", current, "00 03", "refused"},
        {"current dpi", current, "00 03 20", "800"},
        {"default dpi: nothing", defaults, "", "0"},
        {"default dpi: one of its bytes", defaults, "00 00 00 06", "1536"},
        {"scaling: one byte", scaling, "80", "refused/32768"},
        {"scaling: no sign", scaling, "80 00", "32768/32768"},
        {"snapping: empty", snapping, "", "refused"},
        {"snapping: only 1 is on", snapping, "FF", "0"},
        {"calibration: two bytes", calibration, "00 05", "refused"},
        {"calibration", calibration, "FF 10 20", "0/32"},
        {"tuning info: eight bytes", tuningInfo, "01 02 03 04 05 06 07 08", "refused"},
        {"tuning info", tuningInfo, "01 02 03 04 05 06 07 08 09", "9"},
        {"speed: fifteen bytes", speed, "07 FF FE 00 10 80 00 7F FF 12 34 AB CD 99 00", "refused"},
        {"speed", speed, "07 FF FE 00 10 80 00 7F FF 12 34 AB CD 99 00 2A", "42"},
        {"hybrid mode: empty", hybridMode, "", "refused"},
        {"activity: empty", activity, "", "refused/0"},
        {"activity: one byte", activity, "05", "1/0/1"},
        {"activity counters: fifteen bytes", counters,
         "00 00 01 00 00 00 00 02 FF FF FF FF 80 00 00", "refused"},
        {"activity counters", counters, "00 00 01 00 00 00 00 02 FF FF FF FF 80 00 00 00",
         "2147483648"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // An exact-size copy, so that a read past the payload shows under the sanitizers.
        const Bytes payload = rig_bytes(row.payload);
        EXPECT_EQ(row.decode(payload), row.expected);
    }
}

TEST(PointingCodecs, Encoders) {
    EXPECT_EQ(devio::button_swap_cancel::encodeState(true), Bytes{1});
    EXPECT_EQ(devio::pointer_axes_orientation::encodeOrientation(0x0102), (Bytes{1, 2}));
    EXPECT_EQ(devio::wendrel_2110::encodeStatus(0x102, 5), (Bytes{2, 5}));
    EXPECT_EQ(devio::wendrel_2111::encodeStatus(-1, 5, 9), (Bytes{0xFF, 5, 9}));
    EXPECT_EQ(devio::hires_wheel::encodeMode(true, false, true, true, 0x1234, 7),
              (Bytes{0x0D, 0x34, 0x07}));
    EXPECT_EQ(devio::ratchet_wheel::encodeMode(0x0101), Bytes{1});
    EXPECT_EQ(devio::adjustable_dpi::setDpiParams(1, 0x0640, 0x102, true),
              (Bytes{1, 0x06, 0x40, 0x02}));
    EXPECT_EQ(devio::adjustable_dpi::setDpiParams(1, 0x0640, 0x102, false), (Bytes{1, 0x06, 0x40}));
    EXPECT_EQ(devio::surface_tuning::encodeTuning({0x0A, 0x0B, 0x0C}),
              (Bytes{0x0A, 0x0B, 0x0C, 0x01}));
    // The clamp's bounds are the list's first and last values; an empty list has none.
    const std::vector<std::uint16_t> range = {400, 8000};
    EXPECT_EQ(devio::adjustable_dpi::clampDpi(100, range), 400);
    EXPECT_EQ(devio::adjustable_dpi::clampDpi(12000, range), 8000);
    EXPECT_EQ(devio::adjustable_dpi::clampDpi(1234, range), 1234);
    EXPECT_FALSE(devio::adjustable_dpi::clampDpi(1234, {}).has_value());
    EXPECT_TRUE(devio::adjustable_dpi::setCarriesLevel(255));
    EXPECT_TRUE(devio::adjustable_dpi::setCarriesLevel(2));
    EXPECT_FALSE(devio::adjustable_dpi::setCarriesLevel(1));
}

} // namespace
