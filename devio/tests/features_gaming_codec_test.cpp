// The codecs of the key-report features and the onboard profile store: every decoder over
// payloads cut short, at their exact length and with bytes after their layout.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "devio/core/vexil_report.h"
#include "devio/features/key_reports_codec.h"
#include "devio/features/onboard_profiles_codec.h"

namespace {

using devio::Byte;
using devio::Bytes;
namespace keys = devio::key_reports;
namespace store = devio::onboard_profiles;

template <class T>
std::string gaming_codec_text(const std::optional<T>& v) {
    if (!v)
        return "none";
    if constexpr (std::is_same_v<T, Bytes>)
        return std::to_string(v->size());
    else
        return std::to_string(static_cast<long long>(*v));
}

TEST(GamingCodecs, DecodersReadOnlyWithinThePayload) {
    struct row {
        const char* what;
        std::string (*decode)(const Bytes&);
        Bytes payload;
        std::string expected;
    };
    const row rows[] = {
        {"count empty", [](const Bytes& p) { return gaming_codec_text(keys::decodeCount(p)); }, {}, "none"},
        {"count", [](const Bytes& p) { return gaming_codec_text(keys::decodeCount(p)); }, {0xFF}, "255"},
        {"key info of one byte", [](const Bytes& p) { return gaming_codec_text(keys::decodeKeyInfo(p)); }, {0x12}, "none"},
        {"key info", [](const Bytes& p) { return gaming_codec_text(keys::decodeKeyInfo(p)); }, {0x12, 0x34, 0x56}, "4660"},
        {"tessel report of three", [](const Bytes& p) { return gaming_codec_text(keys::decodeTesselReport(p)); }, {1, 2, 3}, "none"},
        {"tessel report of five", [](const Bytes& p) { return gaming_codec_text(keys::decodeTesselReport(p)); }, {1, 2, 3, 4, 5}, "5"},
        {"mkeys report empty", [](const Bytes& p) { return gaming_codec_text(keys::decodeMkeysReport(p)); }, {}, "none"},
        {"mr report 0x02", [](const Bytes& p) { return gaming_codec_text(keys::decodeMRReport(p)); }, {0x02}, "0"},
        {"mr report 0x03", [](const Bytes& p) { return gaming_codec_text(keys::decodeMRReport(p)); }, {0x03}, "1"},
        {"mr report empty", [](const Bytes& p) { return gaming_codec_text(keys::decodeMRReport(p)); }, {}, "none"},
        {"mode empty", [](const Bytes& p) { return gaming_codec_text(store::decodeOnboardMode(p)); }, {}, "none"},
        {"mode 01", [](const Bytes& p) { return gaming_codec_text(store::decodeOnboardMode(p)); }, {0x01}, "1"},
        {"mode 02", [](const Bytes& p) { return gaming_codec_text(store::decodeOnboardMode(p)); }, {0x02}, "0"},
        {"word of one byte", [](const Bytes& p) { return gaming_codec_text(store::decodeWord(p)); }, {0x01}, "none"},
        {"word", [](const Bytes& p) { return gaming_codec_text(store::decodeWord(p)); }, {0x01, 0x02}, "258"},
        {"profile event of one byte", [](const Bytes& p) { return gaming_codec_text(store::decodeProfileActivated(p)); }, {0x03}, "none"},
        {"resolution event empty", [](const Bytes& p) { return gaming_codec_text(store::decodeResolutionChanged(p)); }, {}, "none"},
        {"info of nine", [](const Bytes& p) { return store::decodeInfo(p) ? std::string("ok") : "none"; }, Bytes(9, 0), "none"},
        {"info of ten", [](const Bytes& p) { return store::decodeInfo(p) ? std::string("ok") : "none"; }, Bytes(10, 0), "ok"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.decode(r.payload), r.expected);
    }
}

TEST(GamingCodecs, InfoFlags) {
    struct row {
        Byte flags;
        bool low, mid;
        std::uint32_t high;
    };
    const row rows[] = {{0x2A, true, true, 2}, {0x03, false, false, 0}, {0xF2, true, false, 3},
                        {0x08, false, true, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(int(r.flags));
        const auto info = store::decodeInfo({1, 2, 3, 4, 5, 6, 7, 0xAB, 0xCD, r.flags});
        ASSERT_TRUE(info);
        EXPECT_EQ(info->infoBytes[6], 7u);
        EXPECT_EQ(info->infoWord, 0xABCDu);
        EXPECT_EQ(info->flagLow, r.low);
        EXPECT_EQ(info->flagMid, r.mid);
        EXPECT_EQ(info->bitsHigh, r.high);
    }
}

TEST(GamingCodecs, MkeysMasksAndStoreBlocks) {
    EXPECT_EQ(keys::mkeysMask(3), Byte{0x04});
    EXPECT_FALSE(keys::mkeysMask(4));
    EXPECT_FALSE(keys::mkeysMask(-1));
    EXPECT_EQ(store::wordParams({0x10002, -1}), Bytes({0x00, 0x02, 0xFF, 0xFF}));
    EXPECT_EQ(store::readParams(1, 2, std::nullopt), Bytes({0, 1, 0, 2}));
    EXPECT_EQ(store::readParams(1, 2, 3), Bytes({0, 1, 0, 2, 3}));
    EXPECT_FALSE(store::writeBlock({}));
    EXPECT_FALSE(store::writeBlock(Bytes(17, 1)));
    EXPECT_EQ(store::writeBlock({5})->size(), 16u);
    // What a short report carries, and a long one.
    EXPECT_EQ(store::sentPayload(devio::vexil::short_report_id, Bytes(16, 1)).size(), 3u);
    EXPECT_EQ(store::sentPayload(devio::vexil::long_report_id, Bytes(16, 1)).size(), 16u);
    EXPECT_FALSE(store::decodeBlock(Bytes(15, 0), std::nullopt));
    EXPECT_EQ(store::decodeBlock(Bytes(3, 0), std::uint8_t{3})->size(), 3u);
    EXPECT_FALSE(store::decodeBlock(Bytes(3, 0), std::uint8_t{4}));
}

} // namespace
