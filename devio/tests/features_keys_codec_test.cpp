// The layouts of the keyboard classes' codecs: what each decoder refuses, and the request
// bytes the setters build.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "devio/features/disable_keys_by_usage_codec.h"
#include "devio/features/disable_keys_codec.h"
#include "devio/features/dual_platform_codec.h"
#include "devio/features/fn_inversion_codec.h"
#include "devio/features/lock_key_state_codec.h"
#include "devio/features/multi_platform_codec.h"
#include "devio/features/rundel_codec.h"

namespace {

using devio::Bytes;

// Decoders with different result types share one table, because each lambda reduces its result to
// whether there is one.
struct keys_codec_row {
    const char* what;
    std::function<bool(const Bytes&)> decodes; // whether the payload is taken
    std::size_t shortest;                      // the shortest payload taken
};

// Every decoder refuses exactly the payloads shorter than its layout, of whatever bytes.
TEST(KeysCodecs, EachDecoderRefusesWhatIsShorterThanItsLayout) {
    namespace dk = devio::disable_keys;
    namespace mp = devio::multi_platform;
    // Decoders that also take a function number are given one they accept, so the length alone
    // decides.
    const keys_codec_row rows[] = {
        {"40A0 state",
         [](auto& p) { return devio::fn_inversion_40a0::decodeEnabled(p).has_value(); }, 1},
        {"40A2 state", [](auto& p) { return devio::fn_inversion_40a2::decodeState(p).has_value(); },
         2},
        {"40A2 change",
         [](auto& p) { return devio::fn_inversion_40a2::decodeSettingChange(1, p).has_value(); },
         1},
        {"40A3 state", [](auto& p) { return devio::fn_inversion_40a3::decodeState(p).has_value(); },
         4},
        {"4220 states",
         [](auto& p) { return devio::lock_key_state::decodeLockStates(p).has_value(); }, 1},
        {"4521 keys", [](auto& p) { return dk::decodeKeys(p).has_value(); }, 2},
        {"4521 change", [](auto& p) { return dk::decodeSettingChange(2, p).has_value(); }, 1},
        {"4522 maximum",
         [](auto& p) { return devio::disable_keys_by_usage::decodeMaxCount(p).has_value(); }, 1},
        {"4530 platform",
         [](auto& p) { return devio::dual_platform::decodePlatform(p).has_value(); }, 1},
        {"4531 infos", [](auto& p) { return mp::decodeFeatureInfos(p).has_value(); }, 7},
        {"4531 descriptor", [](auto& p) { return mp::decodeDescriptor(p).has_value(); }, 16},
        {"4531 host", [](auto& p) { return mp::decodeHostPlatform(p).has_value(); }, 6},
        {"4531 change", [](auto& p) { return mp::decodePlatformChange(p).has_value(); }, 3},
        {"4600 activity", [](auto& p) { return devio::rundel::decodeEvent(0, p).has_value(); }, 16},
    };
    for (const keys_codec_row& row : rows) {
        SCOPED_TRACE(row.what);
        // Lengths run from empty to one byte past the layout; for a shortest of 7 that is 0 to 8.
        // The extra byte shows that longer payloads are taken, and the 0xFF filling that set bits
        // are no reason to refuse.
        for (std::size_t n = 0; n <= row.shortest + 1; ++n)
            EXPECT_EQ(row.decodes(Bytes(n, 0xFF)), n >= row.shortest) << n << " bytes";
    }
}

// These payloads are long enough for their layouts, so the function number alone causes each
// refusal.
TEST(KeysCodecs, OtherFunctionsAreNoChange) {
    EXPECT_FALSE(devio::fn_inversion_40a2::decodeSettingChange(0, {0x01, 0x01}).has_value());
    EXPECT_FALSE(devio::disable_keys::decodeSettingChange(1, {0x04, 0x00}).has_value());
    EXPECT_FALSE(devio::rundel::decodeEvent(1, Bytes(16, 0)).has_value());
}

TEST(KeysCodecs, RequestBytes) {
    namespace du = devio::disable_keys_by_usage;
    // The first flag is bit 0, so the second alone gives 0x02. SetDisabledKeys takes its flags the
    // other way round, with bit 4 first.
    EXPECT_EQ(devio::disable_keys::setParams({false, true, false, false, false}), Bytes{0x02});
    EXPECT_EQ(devio::disable_keys::setParams({true, true, true, true, true}), Bytes{0x1F});
    // Starts at index 1 and takes at most 15 usages, then adds the 0 that ends the list; a count
    // of 0 leaves just that end byte.
    EXPECT_EQ(du::listParams({1, 2, 3}, 1, 15), (Bytes{2, 3, 0}));
    EXPECT_EQ(du::listParams({1, 2, 3}, 0, 0), Bytes{0});
    EXPECT_FALSE(du::firstUnfitUsage({1, 0xFF}).has_value());
    // The first misfit in list order is returned, so 0x100 wins over the later 0. A usage of 0 is
    // itself a misfit, so the result 0 below must not be confused with an empty optional.
    EXPECT_EQ(du::firstUnfitUsage({1, 0x100, 0}), 0x100u);
    EXPECT_EQ(du::firstUnfitUsage({1, 0}), 0u);
    EXPECT_EQ(devio::dual_platform::setParams(0x102), Bytes{0x02});
    EXPECT_EQ(devio::multi_platform::indexParams(0x105), Bytes{0x05});
    // The platform is cut to its low byte, 0x102 to 0x02, but the host is not cut: 255 is the
    // largest taken and 256 yields no parameters.
    EXPECT_EQ(devio::multi_platform::setHostPlatformParams(255, 0x102), (Bytes{0xFF, 0x02}));
    EXPECT_FALSE(devio::multi_platform::setHostPlatformParams(256, 1).has_value());
    EXPECT_EQ(devio::rundel::modeParams({1, 2, 0x1FF, 0x104, 5}), (Bytes{1, 2, 0xFF, 0x04, 5}));
    EXPECT_EQ(devio::fn_inversion_40a3::setParams(1, 0), (Bytes{1, 0}));
}

TEST(KeysCodecs, DialAnswersAreTakenShort) {
    const auto mode = devio::rundel::decodeMode({0x01, 0x02});
    EXPECT_EQ(mode.byte0, 1);
    EXPECT_EQ(mode.byte1, 2);
    EXPECT_EQ(mode.value2 + mode.value3 + mode.value4, 0u);
    // Words are read high byte first: 0x0168 is 360 and 0x0018 is 24. The seventh byte lies past
    // the layout and is ignored.
    const auto info = devio::rundel::decodeInfo({0xFF, 0xFF, 0x01, 0x68, 0x00, 0x18, 0x77});
    EXPECT_EQ(info.word2, 360u);
    EXPECT_EQ(info.word4, 24u);
    // Even an empty payload gives a record, with its fields 0, so a caller cannot tell a missing
    // byte from a zero one.
    const auto none = devio::rundel::decodeInfo({});
    EXPECT_FALSE(none.byte0Bit0);
    EXPECT_EQ(none.word2, 0u);
}

} // namespace
