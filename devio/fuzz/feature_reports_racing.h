/*
 * Sends one fuzz input through the racing classes, first as the device's answer to their
 * operations and then directly into their codecs. The payload also supplies the floats for the
 * force feedback calls, so levels can be huge, negative, infinite or NaN. Variable-length answers
 * are checked against the count or length byte they carry, and level conversions against the range
 * of their field. Some operations rows follow the order a caller would use, such as begin, write
 * and end for a response curve, but go on to the next step even when the one before was refused.
 */
#pragma once

// The racing classes (0x80A3, 0x80A4, 0x8123, 0x8127, 0x8130, 0x8131, 0x8133, 0x8134, 0x8135,
// 0x8137) in the feature-report fuzz target: their synchronous operations over the input's
// answer (0x8130's item table loaded from it), and their codecs called directly. Included by
// feature_reports_fuzz.cpp only, after OMBI_FUZZ_CHECK and the class headers.

#include "feature_reports_rows.h"
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <devio/features/axis_response_curve_codec.h>
#include <devio/features/configuration_profiles_codec.h>
#include <devio/features/dual_clutch_codec.h>
#include <devio/features/force_feedback_codec.h>
#include <devio/features/game_data_display_codec.h>
#include <devio/features/pedals_codec.h>

namespace {

// A float made of four payload bytes from `at` on (zeros past the end): every bit pattern,
// NaNs and infinities included.
float racing_float(const std::vector<devio::Byte>& p, std::size_t at) {
    // The first byte becomes the highest: 3F 80 00 00 gives 0x3F800000, which is 1.0. A payload of
    // just 3F is filled up to 0x3F000000, which is 0.5.
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i)
        bits = bits << 8 | (at + i < p.size() ? p[at + i] : 0);
    // Copying the bytes keeps the bit pattern and is well defined, whereas reading the integer
    // through a float pointer would break the aliasing rules.
    float f = 0;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

OMBI_FUZZ_OPERATIONS(Feature80A3LegacyAxisResponseCurve) {
    auto* f = dynamic_cast<devio::IFeature80A3LegacyAxisResponseCurve*>(&feature);
    int a = 0, b = 0, c = 0;
    char d = 0;
    devio::IFeature80A3LegacyAxisResponseCurve::LegacyCurveSettings s;
    (void)f->GetInfo(&a);
    if (f->GetAxisInfo(1, &a, &b, &c, &d))
        OMBI_FUZZ_CHECK(a <= 0xFFFF && b <= 0xFFFF && c <= 255, "an axis field too wide");
    if (f->GetCurve(1, &s))
        OMBI_FUZZ_CHECK(s.settingA <= 255 && s.settingB <= 255 && s.settingC <= 255,
                        "a curve setting beyond its byte");
    (void)f->SetCurve(1, s);
    (void)f->GetCurveValue(1, 0x1234, &a);
}

OMBI_FUZZ_OPERATIONS(Feature80A4AxisResponseCurve) {
    auto* f = dynamic_cast<devio::IFeature80A4AxisResponseCurve*>(&feature);
    // The size check on out runs whether or not GetCurvePoints succeeded, so a failed read may not
    // leave more than the nine requested points either.
    devio::IFeature80A4AxisResponseCurve::CurvePoints out;
    (void)f->GetAxisInfo(1, nullptr);
    (void)f->GetCurvePoints(1, 0, 9, &out);
    OMBI_FUZZ_CHECK(out.points.size() <= 9, "more points than asked for");
    (void)f->BeginWrite(1);
    // Ten points go between BeginWrite and EndWrite. Their results are not tested, so the class
    // must also cope with points and an end that follow a refused begin.
    std::vector<devio::IFeature80A4AxisResponseCurve::CurvePoint> points(10);
    (void)f->WritePoints(points);
    std::uint8_t status = 0;
    std::uint64_t value = 0;
    // The output is 64 bits wide but is filled from two bytes, so a higher bit would mean a
    // misread.
    if (f->EndWrite(&status, &value))
        OMBI_FUZZ_CHECK(value <= 0xFFFF, "an end value beyond its two bytes");
    (void)f->ResetCurve(1);
    (void)f->GetCurveValue(1, 2, nullptr);
}

OMBI_FUZZ_OPERATIONS(Feature8123ForceFeedback) {
    const Bytes& p = payload;
    auto* f = dynamic_cast<devio::IFeature8123ForceFeedback*>(&feature);
    int a = -1, b = -1;
    float x = -1, y = -1;
    // The four uploads share this slot and each may overwrite it, so the check after them sees
    // what the last write left.
    unsigned slot = 1;
    if (f->GetInfo(&a, &b))
        OMBI_FUZZ_CHECK(a >= 0 && a <= 255 && b >= 0 && b <= 255, "info beyond its byte");
    const float v = racing_float(p, 0);
    (void)f->UploadForceA(&slot, 1, 2, true, 3, 4, v, v, 5, v, 6);
    (void)f->UploadForceB(&slot, 1, 2, true, 3, 4, v, v, 5, v, v, 6, v, 7, v);
    (void)f->UploadForceC(&slot, 1, 2, true, 3, 4, v, v, v, v, v, v);
    (void)f->UploadForceD(&slot, 1, 2, true, 3, 4, v, v, v, 5, v, 6);
    OMBI_FUZZ_CHECK(slot <= 255, "a slot beyond its byte");
    (void)f->SetForceValue(1, 2);
    (void)f->ClearForce(1);
    (void)f->ResetAll();
    if (f->GetWordSetting(&a))
        OMBI_FUZZ_CHECK(a >= 0 && a <= 0xFFFF, "a word beyond its two bytes");
    // Both start at -1, outside the range, so a success that leaves one unwritten is caught. NaN
    // would fail too, since its comparisons are false.
    if (f->GetLevelPair(&x, &y))
        OMBI_FUZZ_CHECK(x >= 0 && x <= 1 && y >= 0 && y <= 1, "a fraction beyond 0 .. 1");
    (void)f->SetWordSetting(7);
    (void)f->SetLevelPair(v, -v);
}

OMBI_FUZZ_OPERATIONS(Feature8127DualClutch) {
    auto* f = dynamic_cast<devio::IFeature8127DualClutch*>(&feature);
    int a = -1, b = -1, c = -1;
    bool x = false, y = false;
    if (f->GetInfo(&a))
        OMBI_FUZZ_CHECK(a >= 0 && a <= 255, "info beyond its byte");
    (void)f->GetParameter(1, &a);
    if (f->GetSettings(&x, &b, &c, &y))
        OMBI_FUZZ_CHECK(b >= 0 && b <= 255 && c >= 0 && c <= 255, "a setting beyond its byte");
    (void)f->SetSettings(1, 2, 3, 4);
}

OMBI_FUZZ_OPERATIONS(Feature8130DisplayGameData) {
    auto* f = dynamic_cast<devio::IFeature8130DisplayGameData*>(&feature);
    std::uint64_t one = 0;
    devio::IIFeature8130DisplayGameData::Lengths2 two{};
    devio::IIFeature8130DisplayGameData::Lengths4 four{};
    // At 300 characters this is longer than a one-byte length can tell, so the setters have to
    // deal with text that cannot fit. Empty strings are mixed in to cover the other end.
    const std::string text(300, 'a');
    (void)f->HasItem1();
    (void)f->SetItem1();
    (void)f->SetItem2();
    (void)f->SetItem3(0x1FF);
    if (f->HasItem4(&one))
        OMBI_FUZZ_CHECK(one <= 255, "a text length beyond its byte");
    (void)f->SetItem4({1, 2, text});
    if (f->HasItem5(&two))
        OMBI_FUZZ_CHECK(two[0] <= 255 && two[1] <= 255, "a text length beyond its byte");
    (void)f->SetItem5({1, 2, text, text});
    (void)f->HasItem6(&two);
    (void)f->SetItem6({text, ""});
    (void)f->SetItem7({"", text});
    (void)f->SetItem8({text, text});
    if (f->HasItem9(&four))
        OMBI_FUZZ_CHECK(four[3] <= 255, "a text length beyond its byte");
    (void)f->SetItem9({text, "", text, ""});
    (void)f->SetItem10({"", text, "", text});
    (void)f->ClearDisplay();
}

OMBI_FUZZ_OPERATIONS(Feature8131CenterSpring) {
    // The value is read back as a signed 16-bit number, but the set below passes 70000, which does
    // not fit 16 bits at all.
    auto* f = dynamic_cast<devio::IFeature8131CenterSpring*>(&feature);
    std::int16_t v = 0;
    (void)f->GetCenterSpring(&v);
    (void)f->SetCenterSpring(70000);
}

OMBI_FUZZ_OPERATIONS(Feature8133GlobalDamping) {
    auto* f = dynamic_cast<devio::IFeature8133GlobalDamping*>(&feature);
    std::int16_t v = 0;
    (void)f->GetGlobalDamping(v);
    (void)f->SetGlobalDamping(-1);
}

OMBI_FUZZ_OPERATIONS(Feature8134BrakeForce) {
    auto* f = dynamic_cast<devio::IFeature8134BrakeForce*>(&feature);
    std::uint8_t info = 0;
    std::uint16_t v = 0;
    (void)f->GetInfo(&info);
    (void)f->GetMaxLoadPoint(&v);
    (void)f->SetMaxLoadPoint(500);
}

OMBI_FUZZ_OPERATIONS(Feature8135PedalStatus) {
    const Bytes& p = payload;
    auto* f = dynamic_cast<devio::IFeature8135PedalStatus*>(&feature);
    std::vector<devio::IIFeature8135PedalStatus::PedalStatusEntry> list;
    // A count byte and two bytes per pedal must fit the answer. For payloads below 16 bytes the
    // limit stays at 16, which leaves room for seven pedals (2 * 7 + 1 = 15); a payload of 41
    // bytes allows 20.
    if (f->GetPedalStatus(list))
        OMBI_FUZZ_CHECK(list.size() * 2 + 1 <= std::max<std::size_t>(p.size(), 16),
                        "more pedals than the answer holds");
}

OMBI_FUZZ_OPERATIONS(Feature8137ConfigurationProfiles) {
    const Bytes& p = payload;
    auto* f = dynamic_cast<devio::IFeature8137ConfigurationProfiles*>(&feature);
    std::uint8_t count = 0, longest = 0;
    std::vector<devio::IIFeature8137ConfigurationProfiles::ProfileFlags> entries;
    devio::IIFeature8137ConfigurationProfiles::ProfileName name;
    if (f->GetInfo(count, &longest, entries))
        OMBI_FUZZ_CHECK(entries.size() == count, "an entry per profile");
    (void)f->GetStatus(nullptr);
    (void)f->SetProfile(1);
    // Two bytes precede the name, so a 20-byte payload allows 18 characters. Shorter payloads are
    // again measured as 16 bytes, which allows 14.
    if (f->GetProfileName(1, name))
        OMBI_FUZZ_CHECK(name.name.size() + 2 <= std::max<std::size_t>(p.size(), 16),
                        "a name longer than the answer");
    (void)f->SetProfileName(0, "name");
}

OMBI_FUZZ_CODECS(Feature80A4AxisResponseCurve) {
    const std::size_t n = p.size();
    const auto page = devio::axis_response_curve::decodePage(p);
    OMBI_FUZZ_CHECK(page.has_value() == (n >= 4), "a curve page refuses wrongly");
    // The page and its points can fail separately. With ten bytes and a count of 2 in p[3], the
    // page decodes, but its points need 4 + 4 * 2 = 12 bytes and must be absent.
    if (page)
        OMBI_FUZZ_CHECK(page->points.has_value() == (n >= 4 + 4 * std::size_t{p[3]}),
                        "a curve page's points refuse wrongly");
    const auto info = devio::axis_response_curve::decodeAxisInfo(p);
    OMBI_FUZZ_CHECK(info.has_value() == (n >= 11), "the axis info refuses wrongly");
}

OMBI_FUZZ_CODECS(Feature8123ForceFeedback) {
    const std::size_t n = p.size();
    namespace ff = devio::force_feedback;
    const auto slots = ff::decodeExpiredForces(p);
    // The order matters: n >= 1 is tested first, so an empty payload neither reads p[0] nor wraps
    // n - 1. The bytes 03 01 02 claim three slots but hold two and must be refused; surplus bytes
    // are allowed.
    OMBI_FUZZ_CHECK(slots.has_value() == (n >= 1 && p[0] <= n - 1),
                    "the expired forces refuse wrongly");
    if (slots)
        OMBI_FUZZ_CHECK(slots->size() == p[0], "an expired force per count");
    // Takes only whole groups of four, so racing_float adds no zeros here and up to three bytes at
    // the end go unused.
    for (std::size_t at = 0; at + 4 <= n; at += 4) {
        const float v = racing_float(p, at);
        const std::int32_t s = ff::signedLevelValue(v);
        const std::int32_t u = ff::unsignedLevelValue(v);
        const std::int32_t b = ff::byteLevelValue(v);
        const std::int32_t w = ff::fractionValue(v);
        OMBI_FUZZ_CHECK(s >= -32768 && s <= 32767 && u >= 0 && u <= 65535 && b >= 0 && b <= 255 &&
                            w >= 0 && w <= 65535,
                        "a level beyond its field");
        // Comparisons with NaN are false, so a clamp made of them alone could let it through to
        // the integer conversion. All four conversions must give 0 for it.
        if (std::isnan(v))
            OMBI_FUZZ_CHECK(s == 0 && u == 0 && b == 0 && w == 0, "NaN is not 0");
    }
    if (n >= 2) {
        // A fraction read back and written again is the same word, or one less where the
        // float's rounding falls short.
        const std::uint16_t word = static_cast<std::uint16_t>(p[0] << 8 | p[1]);
        const std::int32_t again = ff::fractionValue(ff::fractionOf(word));
        // The error may go only downwards and by one: 1000 may return as 1000 or 999, but not as
        // 1001.
        OMBI_FUZZ_CHECK(again == word || again + 1 == word, "a fraction does not round-trip");
    }
}

OMBI_FUZZ_CODECS(Feature8127DualClutch) {
    const std::size_t n = p.size();
    const auto e = devio::dual_clutch::decodeEvent(static_cast<int>(function), p);
    // Only function 0 carries this event, so any other number must be refused even when six bytes
    // are there.
    OMBI_FUZZ_CHECK(e.has_value() == (function == 0 && n >= 6), "the clutch event refuses wrongly");
}

OMBI_FUZZ_CODECS(Feature8130DisplayGameData) {
    namespace gd = devio::game_data_display;
    const gd::ItemAnswer a = gd::decodeItem(p);
    // Starts with the id byte and the two bytes passed as {1, 2}; each text length is then added.
    // Lengths of 2 and 10 give 3 + 12 = 15.
    std::size_t sum = 1 + 2;
    std::vector<std::pair<const std::string*, std::size_t>> texts;
    const std::string text = "abc";
    for (std::size_t l : a.item.lengths) {
        OMBI_FUZZ_CHECK(l <= 255, "a text length beyond its byte");
        // Each entry points to the same three-character text, which has to outlive the textBlock
        // call. The block must be counted by the length l and not by the text: a length of 2 takes
        // two bytes and a length of 10 takes ten.
        texts.emplace_back(&text, l);
        sum += l;
    }
    const auto block = gd::textBlock(a.item.id, {1, 2}, texts);
    OMBI_FUZZ_CHECK(block.has_value() == (sum <= gd::maxBlockLength), "a block refuses wrongly");
    if (block)
        OMBI_FUZZ_CHECK(block->size() == sum, "a block of the wrong size");
}

OMBI_FUZZ_CODECS(Feature8135PedalStatus) {
    const std::size_t n = p.size();
    const auto s = devio::pedal_status::decodeStatus(p);
    // The first byte is the number of pedals, two bytes each: a count of 2 needs five bytes in
    // all. Testing n >= 1 first keeps p[0] from being read on an empty payload.
    OMBI_FUZZ_CHECK(s.has_value() == (n >= 1 && n >= 1 + 2 * std::size_t{p[0]}),
                    "the pedal status refuses wrongly");
}

OMBI_FUZZ_CODECS(Feature8137ConfigurationProfiles) {
    const std::size_t n = p.size();
    namespace cp = devio::configuration_profiles;
    const auto info = cp::decodeInfo(p);
    // One byte per profile follows a two-byte header, so a count of 3 needs five bytes.
    OMBI_FUZZ_CHECK(info.has_value() == (n >= 2 && n >= 2 + std::size_t{p[0]}),
                    "the profile table refuses wrongly");
    const auto name = cp::decodeName(p);
    // Here the length is in the second byte: a name of four characters needs six bytes, and with
    // five it must be refused and not cut short.
    OMBI_FUZZ_CHECK(name.has_value() == (n >= 2 && n >= 2 + std::size_t{p[1]}),
                    "a profile name refuses wrongly");
}

// These four classes have operations rows above but no codec checks, and each says so explicitly.
// A class that gains a codec row should lose its line here.
OMBI_FUZZ_NO_CODECS(Feature80A3LegacyAxisResponseCurve)
OMBI_FUZZ_NO_CODECS(Feature8131CenterSpring)
OMBI_FUZZ_NO_CODECS(Feature8133GlobalDamping)
OMBI_FUZZ_NO_CODECS(Feature8134BrakeForce)

} // namespace
