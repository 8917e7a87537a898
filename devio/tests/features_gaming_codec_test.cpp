// The codecs of the key-report, settings, onboard-profile and gaming-mouse features: every
// decoder over payloads cut short, at their exact length and with bytes after their layout,
// and the encoders' refusals of what the wire cannot carry.

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "devio/core/vexil_report.h"
#include "devio/features/gaming_mouse_codec.h"
#include "devio/features/gaming_settings_codec.h"
#include "devio/features/key_reports_codec.h"
#include "devio/features/onboard_profiles_codec.h"

namespace {

using devio::Byte;
using devio::Bytes;
namespace keys = devio::key_reports;
namespace store = devio::onboard_profiles;

// Turns a decoder's optional result into text so that decoders of different result types fit one
// table: "none" when empty, the number of bytes for a Bytes result, otherwise the value as a
// decimal number. A bool therefore reads "1" or "0", which keeps a decoded false apart from a
// refusal.
template <class T>
std::string gaming_codec_text(const std::optional<T>& v) {
    if (!v)
        return "none";
    // The choice has to be made at compile time: a Bytes has no cast to long long and a number has
    // no size(), so with a plain if neither kind of T would compile.
    if constexpr (std::is_same_v<T, Bytes>)
        return std::to_string(v->size());
    else
        return std::to_string(static_cast<long long>(*v));
}

TEST(GamingCodecs, DecodersReadOnlyWithinThePayload) {
    struct row {
        const char* what;
        // A plain function pointer, so the lambdas in the rows cannot capture anything; all they
        // work on comes in through the payload.
        std::string (*decode)(const Bytes&);
        Bytes payload;
        std::string expected;
    };
    // Words are read high byte first: 12 34 56 gives 0x1234 = 4660 with the third byte ignored,
    // and 01 02 gives 1 * 256 + 2 = 258. A tessel report keeps what follows its minimum, hence the
    // size 5 for five bytes. The mr state is bit 0 alone, so 0x02 is 0 and 0x03 is 1, while the
    // mode compares values: 01 is onboard and 02 is not.
    const row rows[] = {
        {"count empty",
         [](const Bytes& p) { return gaming_codec_text(keys::decodeCount(p)); },
         {},
         "none"},
        {"count",
         [](const Bytes& p) { return gaming_codec_text(keys::decodeCount(p)); },
         {0xFF},
         "255"},
        {"key info of one byte",
         [](const Bytes& p) { return gaming_codec_text(keys::decodeKeyInfo(p)); },
         {0x12},
         "none"},
        {"key info",
         [](const Bytes& p) { return gaming_codec_text(keys::decodeKeyInfo(p)); },
         {0x12, 0x34, 0x56},
         "4660"},
        {"tessel report of three",
         [](const Bytes& p) { return gaming_codec_text(keys::decodeTesselReport(p)); },
         {1, 2, 3},
         "none"},
        {"tessel report of five",
         [](const Bytes& p) { return gaming_codec_text(keys::decodeTesselReport(p)); },
         {1, 2, 3, 4, 5},
         "5"},
        {"mkeys report empty",
         [](const Bytes& p) { return gaming_codec_text(keys::decodeMkeysReport(p)); },
         {},
         "none"},
        {"mr report 0x02",
         [](const Bytes& p) { return gaming_codec_text(keys::decodeMRReport(p)); },
         {0x02},
         "0"},
        {"mr report 0x03",
         [](const Bytes& p) { return gaming_codec_text(keys::decodeMRReport(p)); },
         {0x03},
         "1"},
        {"mr report empty",
         [](const Bytes& p) { return gaming_codec_text(keys::decodeMRReport(p)); },
         {},
         "none"},
        {"mode empty",
         [](const Bytes& p) { return gaming_codec_text(store::decodeOnboardMode(p)); },
         {},
         "none"},
        {"mode 01",
         [](const Bytes& p) { return gaming_codec_text(store::decodeOnboardMode(p)); },
         {0x01},
         "1"},
        {"mode 02",
         [](const Bytes& p) { return gaming_codec_text(store::decodeOnboardMode(p)); },
         {0x02},
         "0"},
        {"word of one byte",
         [](const Bytes& p) { return gaming_codec_text(store::decodeWord(p)); },
         {0x01},
         "none"},
        {"word",
         [](const Bytes& p) { return gaming_codec_text(store::decodeWord(p)); },
         {0x01, 0x02},
         "258"},
        {"profile event of one byte",
         [](const Bytes& p) { return gaming_codec_text(store::decodeProfileActivated(p)); },
         {0x03},
         "none"},
        {"resolution event empty",
         [](const Bytes& p) { return gaming_codec_text(store::decodeResolutionChanged(p)); },
         {},
         "none"},
        {"info of nine",
         [](const Bytes& p) { return store::decodeInfo(p) ? std::string("ok") : "none"; },
         Bytes(9, 0), "none"},
        {"info of ten",
         [](const Bytes& p) { return store::decodeInfo(p) ? std::string("ok") : "none"; },
         Bytes(10, 0), "ok"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.decode(r.payload), r.expected);
    }
}

// The rows fit three two-bit fields, counted from the lowest bit: the first two flags are true
// when their field equals 2, the third is handed out as a number. 0x2A is 10 10 10, so true, true,
// 2. 0x03 has 3 in the lowest field, which shows that bit 1 alone is not enough for flagLow. 0xF2
// is 11 11 00 10, so true, false, 3, and its top two bits leave no trace.
TEST(GamingCodecs, InfoFlags) {
    struct row {
        Byte flags;
        bool low, mid;
        std::uint32_t high;
    };
    const row rows[] = {{0x2A, true, true, 2},
                        {0x03, false, false, 0},
                        {0xF2, true, false, 3},
                        {0x08, false, true, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(int(r.flags));
        // The ten bytes are seven single ones, a word with its high byte first and the flags last.
        // AB CD must give 0xABCD, and the 7 in the last single byte shows that the word starts
        // right after it.
        const auto info = store::decodeInfo({1, 2, 3, 4, 5, 6, 7, 0xAB, 0xCD, r.flags});
        // Fatal on purpose: the lines below dereference the optional, which is undefined when it
        // is empty.
        ASSERT_TRUE(info);
        EXPECT_EQ(info->infoBytes[6], 7u);
        EXPECT_EQ(info->infoWord, 0xABCDu);
        EXPECT_EQ(info->flagLow, r.low);
        EXPECT_EQ(info->flagMid, r.mid);
        EXPECT_EQ(info->bitsHigh, r.high);
    }
}

TEST(GamingCodecs, MkeysMasksAndStoreBlocks) {
    // Selection n, counted from 1, lights bit n - 1: 3 gives 1 << 2 = 0x04. Selections outside the
    // range, such as 4 and -1, give no mask at all instead of a shifted-out or zero one.
    EXPECT_EQ(keys::mkeysMask(3), Byte{0x04});
    EXPECT_FALSE(keys::mkeysMask(4));
    EXPECT_FALSE(keys::mkeysMask(-1));
    // Each number is cut to its low 16 bits and sent high byte first: 0x10002 becomes 00 02 and -1
    // becomes FF FF. Too large a number is not refused here.
    EXPECT_EQ(store::wordParams({0x10002, -1}), Bytes({0x00, 0x02, 0xFF, 0xFF}));
    // The count is an optional fifth byte. Without it the request ends after sector and address,
    // which is not the same request as one with a count of 0.
    EXPECT_EQ(store::readParams(1, 2, std::nullopt), Bytes({0, 1, 0, 2}));
    EXPECT_EQ(store::readParams(1, 2, 3), Bytes({0, 1, 0, 2, 3}));
    // A block holds 1 to 16 bytes: none and 17 are refused, and anything shorter than 16 is filled
    // up to 16.
    EXPECT_FALSE(store::writeBlock({}));
    EXPECT_FALSE(store::writeBlock(Bytes(17, 1)));
    EXPECT_EQ(store::writeBlock({5})->size(), 16u);
    // What a short report carries, and a long one.
    EXPECT_EQ(store::sentPayload(devio::vexil::short_report_id, Bytes(16, 1)).size(), 3u);
    EXPECT_EQ(store::sentPayload(devio::vexil::long_report_id, Bytes(16, 1)).size(), 16u);
    // Without a count a whole block of 16 bytes is required; with one, just that many. Three bytes
    // therefore pass for a count of 3 and fail for 4.
    EXPECT_FALSE(store::decodeBlock(Bytes(15, 0), std::nullopt));
    EXPECT_EQ(store::decodeBlock(Bytes(3, 0), std::uint8_t{3})->size(), 3u);
    EXPECT_FALSE(store::decodeBlock(Bytes(3, 0), std::uint8_t{4}));
}

// The short payloads here sit just under what a decoder needs, such as 5 bytes against 6 or 15
// against 16, so that a length check that is off by one shows up.
TEST(GamingSettingsCodecs, DecodersReadOnlyWithinThePayload) {
    namespace light = devio::brightness_control;
    namespace spy = devio::mouse_button_spy;
    namespace lat = devio::latency_monitoring;
    EXPECT_FALSE(light::decodeInfo(Bytes(5, 1)));
    const auto info = light::decodeInfo({1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(info);
    // The first field takes two bytes, high byte first, so the second and third fields start at
    // the payload's third and fourth bytes.
    EXPECT_EQ(info->first, 0x0102);
    EXPECT_EQ(info->second, 3);
    EXPECT_EQ(info->third, 4);
    EXPECT_FALSE(light::decodeLevel({1}));
    // Levels are cut to 16 bits, not refused: 0x10000 has nothing in its low 16 bits and goes out
    // as 00 00.
    EXPECT_EQ(light::levelParams(0x10000), Bytes({0, 0}));
    EXPECT_EQ(light::levelParams(0x1234), Bytes({0x12, 0x34}));
    EXPECT_FALSE(devio::report_rate::decodeByte({}));
    // Both ends of the range: 0 and 9 are refused, 8 is still accepted.
    EXPECT_FALSE(devio::report_rate::validRate(0));
    EXPECT_TRUE(devio::report_rate::validRate(8));
    EXPECT_FALSE(devio::report_rate::validRate(9));
    EXPECT_FALSE(devio::mode_status::decodePair({1}));
    EXPECT_FALSE(devio::mode_status::decodeStatus({1, 2, 3}));
    EXPECT_TRUE(devio::mode_status::decodeStatus({1, 2, 3, 4}));
    EXPECT_FALSE(devio::combined_pedals::decodeCombined({}));
    // Compares the optional itself with false. An empty optional is unequal to any value, so this
    // passes only when a false was really decoded; EXPECT_FALSE on the optional would test the
    // opposite, that nothing was decoded. 0xFE has every bit but bit 0 set.
    EXPECT_EQ(devio::combined_pedals::decodeCombined({0xFE}), false);
    EXPECT_FALSE(spy::decodeTable(Bytes(15, 1)));
    // The table is 16 bytes however many arrive; the four after it are dropped.
    EXPECT_EQ(spy::decodeTable(Bytes(20, 1))->size(), 16u);
    EXPECT_FALSE(spy::decodeButtons(Bytes(7, 1)));
    // The first payload byte is the high one: 01 80 gives 0x0180.
    EXPECT_EQ(spy::decodeButtons({0x01, 0x80, 0, 0, 0, 0, 0, 0}), 0x0180);
    // Only two entries are given, yet the third byte is 3, its own position counted from one, and
    // not zero.
    EXPECT_EQ(spy::tableParams({5, 6})[2], 3);
    EXPECT_FALSE(lat::decodeState({1, 2}));
    EXPECT_FALSE(lat::decodeEvent(Bytes(15, 0)));
    // Sixteen bytes make eight two-byte values, so index 7 is the last of them.
    EXPECT_EQ(lat::decodeEvent(Bytes(16, 1))->at(7), 0x0101);
}

// The request is the enable byte, the second argument and six threshold bytes, unused ones zero.
// Thresholds must rise strictly and each must fit a byte, so 255 passes and 300 does not. Enabling
// needs all six; with enable 0 fewer will do, even none.
TEST(GamingSettingsCodecs, LatencyThresholds) {
    namespace lat = devio::latency_monitoring;
    struct row {
        const char* what;
        Byte enable;
        std::vector<std::uint32_t> thresholds;
        std::string params; // "" when refused
        // Success does not mean that the request was accepted: the rows "five enabled", "equal"
        // and "falling" are refused with it too. Only empty params tell a refusal; this code tells
        // its kind.
        devio::ErrorCode refusal;
    };
    const row rows[] = {
        {"six enabled",
         1,
         {10, 20, 30, 40, 50, 60},
         "01 02 0A 14 1E 28 32 3C",
         devio::ErrorCode::Success},
        {"five enabled", 1, {10, 20, 30, 40, 50}, "", devio::ErrorCode::Success},
        {"two off", 0, {5, 9}, "00 02 05 09 00 00 00 00", devio::ErrorCode::Success},
        {"none off", 0, {}, "00 02 00 00 00 00 00 00", devio::ErrorCode::Success},
        {"equal", 0, {10, 10}, "", devio::ErrorCode::Success},
        {"falling", 0, {20, 10}, "", devio::ErrorCode::Success},
        {"300 has no byte", 0, {100, 300}, "", devio::ErrorCode::Vxl20InvalidArgument},
        {"255 has", 0, {100, 255}, "00 02 64 FF 00 00 00 00", devio::ErrorCode::Success},
        {"seven off", 0, {1, 2, 3, 4, 5, 6, 7}, "", devio::ErrorCode::WrongSize},
        {"seven enabled", 1, {1, 2, 3, 4, 5, 6, 7}, "", devio::ErrorCode::WrongSize},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const lat::SetRequest set = lat::setParams(r.enable, 2, r.thresholds);
        std::string hex;
        for (Byte b : set.params) {
            // Room for two hex digits and the terminating zero; a byte never needs more digits
            // than that.
            char part[4];
            std::snprintf(part, sizeof part, "%02X", b);
            hex += (hex.empty() ? "" : " ") + std::string(part);
        }
        EXPECT_EQ(hex, r.params);
        EXPECT_EQ(set.refusal, r.refusal);
    }
}

// The first payload byte counts the ids that follow. Bytes after the counted ones are ignored, but
// a count larger than what is there is an error. A single bad id, such as 0 or 8, rejects the
// whole list, so no partial ids come back.
TEST(GamingSettingsCodecs, AttachmentLists) {
    namespace att = devio::gaming_attachments;
    using devio::ErrorCode;
    struct row {
        const char* what;
        Bytes payload;
        std::vector<Byte> ids;
        ErrorCode error;
    };
    const row rows[] = {
        {"two", {2, 1, 3}, {1, 3}, ErrorCode::Success},
        {"none", {0}, {}, ErrorCode::Success},
        {"empty payload", {}, {}, ErrorCode::CommandResponseTooShort},
        {"count past the bytes", {3, 1, 2}, {}, ErrorCode::CommandResponseTooShort},
        {"an id of 8", {2, 1, 8}, {}, ErrorCode::Vxl20InvalidArgument},
        {"an id of 0", {1, 0}, {}, ErrorCode::Vxl20InvalidArgument},
        {"trailing bytes", {1, 5, 0xFF, 0xFF}, {5}, ErrorCode::Success},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const att::List l = att::decodeList(r.payload);
        EXPECT_EQ(l.ids, r.ids);
        EXPECT_EQ(l.error, r.error);
    }
    EXPECT_EQ(att::setParams({2, 7}).params, Bytes({2, 2, 7}));
    // An empty list is a valid request, a lone count of 0, and so differs from a refusal, whose
    // params are empty.
    EXPECT_EQ(att::setParams({}).params, Bytes({0}));
    EXPECT_TRUE(att::setParams({2, 9}).params.empty());
    // As with the latency thresholds, a refused request may carry Success, so callers have to look
    // at the params.
    EXPECT_EQ(att::setParams({2, 9}).refusal, ErrorCode::Success);
    // The count has to fit one byte, so 255 ids are the most: 1 + 255 = 256 bytes. One more is
    // refused with WrongSize. The ids are all 7, so repeated ids are accepted.
    EXPECT_EQ(att::setParams(std::vector<unsigned>(255, 7)).params.size(), 256u);
    const att::SetRequest tooMany = att::setParams(std::vector<unsigned>(256, 7));
    EXPECT_TRUE(tooMany.params.empty());
    EXPECT_EQ(tooMany.refusal, ErrorCode::WrongSize);
}

} // namespace
