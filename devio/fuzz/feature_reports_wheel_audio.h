/*
 * Exercises the wheel tuning and headset classes in two ways with the same fuzz input. The
 * operations entries call a feature through its interface, so that the input serves as the
 * device's answer, and check that results reported as successful stay within their ranges. The
 * codecs entries pass the payload directly to the decoders and check the minimum length, the
 * number of values taken and, for some, that encoding restores the bytes. Classes with related
 * codecs share one helper, which runs all its checks whichever of those classes was chosen.
 */
#pragma once

// The racing wheel's tuning classes (0x8132 ... 0x8139) and the headset classes (0x8300 ...
// 0x8370) in the feature-report fuzz target: their synchronous operations over the input's
// answer, and their codecs called directly. Included by feature_reports_fuzz.cpp only, after
// OMBI_FUZZ_CHECK and the class headers.

#include "feature_reports_rows.h"
#include <algorithm>
#include <cstdint>
#include <vector>

#include <devio/features/equalizer_codec.h>
#include <devio/features/headset_audio_codec.h>
#include <devio/features/wheel_tuning_codec.h>

namespace {

OMBI_FUZZ_OPERATIONS(Feature8139Quaver) {
    auto* f = dynamic_cast<devio::IFeature8139Quaver*>(&feature);
    // Both reads write to the same variable because their values are not checked here; the
    // conversion is covered by wheel_settings_codecs.
    std::uint16_t g = 0;
    (void)f->GetGainKF(&g);
    (void)f->GetGainQV(&g);
    (void)f->SetGainKF(0x1234);
}

OMBI_FUZZ_OPERATIONS(Feature8138OperatingRange) {
    auto* f = dynamic_cast<devio::IFeature8138OperatingRange*>(&feature);
    std::uint16_t lo = 0, hi = 0, third = 0;
    // The outcome is kept because lo means something only if this call succeeded. The next call
    // reuses third but leaves lo alone. Requiring lo > 0 matters too: 0 - 1 would wrap to 65535,
    // which is not below the minimum. With lo at 40 the value tried is 39, and it must be refused.
    const bool bounds = f->GetInfo(&lo, &hi, &third);
    (void)f->GetOperatingRange(&third);
    // The bounds come from the same answer: a range outside them is never sent.
    if (bounds && lo > 0)
        OMBI_FUZZ_CHECK(!f->SetOperatingRange(static_cast<std::uint16_t>(lo - 1)),
                        "a range below the minimum was taken");
}

OMBI_FUZZ_OPERATIONS(Feature8132AxisMapping) {
    auto* f = dynamic_cast<devio::IFeature8132AxisMapping*>(&feature);
    std::uint8_t count = 0, mapped = 0;
    devio::IIFeature8132AxisMapping::AxisInfo info;
    (void)f->GetAxisCount(&count);
    // The same axis number, 1, is used for the description, for reading the mapping and for
    // changing it.
    if (f->GetAxisInfo(1, &info))
        OMBI_FUZZ_CHECK(info.fourthByte <= 255, "an axis byte beyond its byte");
    (void)f->GetReportAxis(1, &mapped);
    (void)f->SetReportAxis(1, 2);
}

OMBI_FUZZ_OPERATIONS(Feature8136TorqueLimit) {
    auto* f = dynamic_cast<devio::IFeature8136TorqueLimit*>(&feature);
    std::uint8_t info = 0;
    std::uint16_t limit = 0;
    (void)f->GetInfo(&info);
    (void)f->GetTorqueLimit(&limit);
    (void)f->SetTorqueLimit(0x0100);
}

OMBI_FUZZ_OPERATIONS(Feature8300Sidetone) {
    auto* f = dynamic_cast<devio::IFeature8300Sidetone*>(&feature);
    // Starting at -1, outside the accepted range, exposes a call that reports success without
    // writing its result. Starting at 0 would hide that.
    std::int32_t v = -1;
    if (f->getSidetoneLevel(&v))
        OMBI_FUZZ_CHECK(v >= 0 && v <= 255, "a level beyond its byte");
    (void)f->getSidetoneMute(&v);
    (void)f->setSidetoneLevel(5);
    (void)f->setSidetoneMute(1, 0);
}

OMBI_FUZZ_OPERATIONS(Feature8305BassTone) {
    auto* f = dynamic_cast<devio::IFeature8305BassTone*>(&feature);
    std::int32_t v = -1;
    (void)f->getBassToneLevel(&v);
    (void)f->setBassToneLevel(5);
}

OMBI_FUZZ_OPERATIONS(Feature8310Equalizer) {
    auto* f = dynamic_cast<devio::IFeature8310Equalizer*>(&feature);
    devio::IFeature8310Equalizer::EQInfo info;
    // Kept for the next check: band values may be returned only if the description could be read,
    // because its count limits how many there can be.
    const bool described = f->getEQInfo(&info);
    std::vector<std::int32_t> values;
    if (f->getEQBandValues(0, values))
        OMBI_FUZZ_CHECK(described && values.size() <= info.count, "more band values than bands");
    std::vector<std::int32_t> gains;
    // Two limits apply together: the described number of bands and a fixed ceiling of 60, so a
    // description announcing 200 bands still allows no more than 60 gains.
    if (f->getEQGains(gains))
        OMBI_FUZZ_CHECK(gains.size() <= info.count && gains.size() <= 60, "more gains than bands");
    // If the read failed, the list may be empty and the loop does nothing. Gains are signed, so a
    // byte of 0xF4 has to appear as -12 and not as 244.
    for (std::int32_t g : gains)
        OMBI_FUZZ_CHECK(g >= -128 && g <= 127, "a gain beyond its signed byte");
    (void)f->setEQGains(1, {-12, 0, 12});
    // Unlike most calls here, this one has a required outcome that does not depend on the payload:
    // state 2 must be turned down for every input.
    OMBI_FUZZ_CHECK(!f->setEQState(2), "state 2 was not refused");
    std::int32_t state = -1;
    (void)f->getEQState(&state);
    (void)dynamic_cast<devio::IFeature*>(&feature)->version();
}

OMBI_FUZZ_OPERATIONS(Feature8320JackDetection) {
    auto* f = dynamic_cast<devio::IFeature8320JackDetection*>(&feature);
    // Sixteen-bit variables can hold the -1 that marks them as unwritten next to the full byte
    // range of 0 to 255.
    std::int16_t s = -1, a = -1;
    if (f->getJackStatus(&s, &a))
        OMBI_FUZZ_CHECK(s >= 0 && s <= 255 && a >= 0 && a <= 255, "a jack byte beyond its byte");
}

OMBI_FUZZ_OPERATIONS(Feature8330MicrophonePolarPattern) {
    auto* f = dynamic_cast<devio::IFeature8330MicrophonePolarPattern*>(&feature);
    std::vector<devio::IIFeature8330MicrophonePolarPattern::PolarPattern> patterns;
    // The list may hold at most four entries however many bits or bytes the answer sets.
    if (f->getSupportedPolarPatterns(patterns))
        OMBI_FUZZ_CHECK(patterns.size() <= 4, "more than four patterns");
    devio::IIFeature8330MicrophonePolarPattern::PolarPattern p{};
    // 0 passes this check as well as 1 to 4, in line with patternFromByte, which may map a byte to
    // 0.
    if (f->getPolarPattern(&p))
        OMBI_FUZZ_CHECK(p <= 4, "a pattern beyond the four");
    (void)f->setPolarPattern(devio::IIFeature8330MicrophonePolarPattern::Bidirectional, &p);
}

OMBI_FUZZ_OPERATIONS(Feature8350MicrophoneBlendAdjust) {
    auto* f = dynamic_cast<devio::IFeature8350MicrophoneBlendAdjust*>(&feature);
    std::int32_t a = -1, b = -1, c = -1;
    bool flag = false;
    devio::IIFeature8350MicrophoneBlendAdjust::Mode m{};
    (void)f->GetInfo(a);
    // The four results are reused as arguments of the calls that follow, so those run with values
    // taken from the input when this call succeeds.
    if (f->GetMicBlendLevel(1, 2, a, b, flag, c))
        OMBI_FUZZ_CHECK(a >= 0 && a <= 255 && b >= 0 && b <= 255 && c >= 0 && c <= 255,
                        "a blend byte beyond its byte");
    (void)f->SetMicBlendLevel(1, 2, 3, a, b, flag, c);
    (void)f->GetByteSetting(a);
    (void)f->GetBytePair(1, a, b);
    (void)f->GetMicMode(0, a, m);
    (void)f->SetMicMode(0, m, a, m);
}

// Serves two classes whose interfaces offer the same method names without being the same type. The
// interface is a template parameter, so each entry casts to its own one and the calls are resolved
// for that type.
template <class Interface>
void microphone_adjust_operations(devio::IFeature& feature) {
    auto* f = dynamic_cast<Interface*>(&feature);
    int r0 = -1, r1 = -1, r2 = -1, r3 = -1;
    (void)f->GetInfo(r0);
    (void)f->Request1(1, r0, r1);
    // Only r3, the last result, is checked. The other three carry over into Request3.
    if (f->Request2(1, 2, r0, r1, r2, r3))
        OMBI_FUZZ_CHECK(r3 >= 0 && r3 <= 255, "a value beyond its byte");
    (void)f->Request3(1, 2, 3, r0, r1, r2);
}

OMBI_FUZZ_OPERATIONS(Feature8360MicrophoneHeadphoneAdjust) {
    microphone_adjust_operations<devio::IFeature8360MicrophoneHeadphoneAdjust>(feature);
}
OMBI_FUZZ_OPERATIONS(Feature8370MicrophoneGainAdjust) {
    microphone_adjust_operations<devio::IFeature8370MicrophoneGainAdjust>(feature);
}

// Shared by the four tuning classes. Each input runs through the decoders of all four, whichever
// class was chosen, so function is not used to select one.
void wheel_settings_codecs(unsigned function, const Bytes& p) {
    const std::size_t n = p.size();
    const auto gain = devio::quaver::decodeGain(p);
    OMBI_FUZZ_CHECK(gain.has_value() == (n >= 2), "a gain refuses wrongly");
    // Only the first two bytes matter, and a longer answer is accepted with its tail ignored. The
    // range p.begin() + 2 is valid because a decoded gain implies at least two bytes.
    if (gain)
        OMBI_FUZZ_CHECK(devio::quaver::encodeGain(*gain) == Bytes(p.begin(), p.begin() + 2),
                        "a gain does not round-trip");
    const auto info = devio::operating_range::decodeInfo(p);
    OMBI_FUZZ_CHECK(info.has_value() == (n >= 6), "the range bounds refuse wrongly");
    // The bounds come unchecked from the payload and may be reversed. With 40 and 900 the minimum
    // lies within them; with 900 and 40 even the minimum must be refused.
    if (info)
        OMBI_FUZZ_CHECK(devio::operating_range::rangeWithin(*info, info->minimum) ==
                            (info->minimum <= info->maximum),
                        "the minimum is not within its bounds");
    const auto axis = devio::axis_mapping::decodeAxisInfo(p);
    OMBI_FUZZ_CHECK(axis.has_value() == (n >= 6), "an axis description refuses wrongly");
    // A mapping needs two bytes, against six for the description of an axis.
    OMBI_FUZZ_CHECK(devio::axis_mapping::decodeReportAxis(p).has_value() == (n >= 2),
                    "a mapping refuses wrongly");
    OMBI_FUZZ_CHECK(devio::torque_limit::decodeInfo(p).has_value() == (n >= 1),
                    "the torque information refuses wrongly");
}

OMBI_FUZZ_CODECS(Feature8132AxisMapping) {
    wheel_settings_codecs(function, p);
}
OMBI_FUZZ_CODECS(Feature8136TorqueLimit) {
    wheel_settings_codecs(function, p);
}
OMBI_FUZZ_CODECS(Feature8138OperatingRange) {
    wheel_settings_codecs(function, p);
}
OMBI_FUZZ_CODECS(Feature8139Quaver) {
    wheel_settings_codecs(function, p);
}

OMBI_FUZZ_CODECS(Feature8310Equalizer) {
    const std::size_t n = p.size();
    namespace eq = devio::equalizer;
    const auto info = eq::decodeInfo(p);
    OMBI_FUZZ_CHECK(info.has_value() == (n >= 5), "the description refuses wrongly");
    // The payload as its own description: bands from byte 0, a page from byte 1.
    const std::uint32_t count = n ? p[0] : 0;
    // The remainder keeps the first band between 0 and 15, while count can be anything up to 255,
    // so pages inside and beyond the bands both occur. Bytes 10 and 18 (decimal) give ten bands
    // and a page starting at band 2.
    const std::int32_t start = n > 1 ? p[1] % 16 : 0;
    const auto page = eq::decodeBandValues(p, start, count);
    OMBI_FUZZ_CHECK(page.has_value() == (n >= 2), "a page refuses wrongly");
    // A page is one leading byte followed by two bytes for each value, so six bytes hold at most
    // (6 - 1) / 2 = 2 values. A start that bandInRange rejects must give an empty page, not a
    // refusal. Since a page needs n >= 2, n - 1 cannot wrap.
    if (page)
        OMBI_FUZZ_CHECK(page->size() <= (n - 1) / 2 &&
                            (eq::bandInRange(start, count) || page->empty()),
                        "a page reads past its bytes or its bands");
    const auto gains = eq::decodeGains(p, count);
    OMBI_FUZZ_CHECK(gains.has_value() == (n >= 1), "the gains refuse wrongly");
    if (gains) {
        // The shorter of the two lengths decides. With four bytes, a count of 10 gives four gains
        // and a count of 2 gives two; a count of 0 gives an empty list that still counts as
        // decoded.
        OMBI_FUZZ_CHECK(gains->size() == std::min<std::size_t>(count, n),
                        "the gains read past their bytes or bands");
        // Each gain packs into one byte behind the leading 0x01, so three gains make four bytes.
        OMBI_FUZZ_CHECK(eq::encodeGains(0x01, *gains).size() == 1 + gains->size(),
                        "the gains do not pack into their bytes");
    }
}

// Shared by the headset classes other than the equalizer. All of its decoders see each payload,
// whichever class was chosen.
void audio_codecs(unsigned function, const Bytes& p) {
    const std::size_t n = p.size();
    OMBI_FUZZ_CHECK(devio::sidetone::decodeChange(p).has_value() == (n >= 3) &&
                        devio::bass_tone::decodeChange(p).has_value() == (n >= 3) &&
                        devio::jack_detection::decodeStatus(p).has_value() == (n >= 2),
                    "a headset report refuses wrongly");
    // Treats every payload byte as a possible pattern. The result must be the byte itself or 0,
    // and never above 4: 7 has to become 0, while 3 may stay 3.
    for (devio::Byte b : p) {
        const std::uint16_t pattern = devio::polar_pattern::patternFromByte(b);
        OMBI_FUZZ_CHECK(pattern <= 4 && (pattern == 0 || pattern == b),
                        "a pattern byte mapped wrongly");
    }
    OMBI_FUZZ_CHECK(devio::mic_blend::decodeGetLevel(p).has_value() == (n >= 1),
                    "a blend level refuses wrongly");
    const auto change = devio::mic_adjust::decodeLevelChange(p);
    OMBI_FUZZ_CHECK(change.has_value() == (n >= 1), "a level change refuses wrongly");
    // Two bytes precede the levels, so five bytes give three levels and one or two bytes give
    // none. The condition is needed because n is unsigned: at n = 1, n - 2 would wrap to a huge
    // number.
    if (change)
        OMBI_FUZZ_CHECK(change->levels.size() == (n > 2 ? n - 2 : 0),
                        "a level change reads past its bytes");
    (void)function;
}

OMBI_FUZZ_CODECS(Feature8300Sidetone) {
    audio_codecs(function, p);
}
OMBI_FUZZ_CODECS(Feature8305BassTone) {
    audio_codecs(function, p);
}
OMBI_FUZZ_CODECS(Feature8320JackDetection) {
    audio_codecs(function, p);
}
OMBI_FUZZ_CODECS(Feature8330MicrophonePolarPattern) {
    audio_codecs(function, p);
}
OMBI_FUZZ_CODECS(Feature8350MicrophoneBlendAdjust) {
    audio_codecs(function, p);
}
OMBI_FUZZ_CODECS(Feature8360MicrophoneHeadphoneAdjust) {
    audio_codecs(function, p);
}
OMBI_FUZZ_CODECS(Feature8370MicrophoneGainAdjust) {
    audio_codecs(function, p);
}

} // namespace
