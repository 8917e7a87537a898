/*
 * Exercises the lighting classes in two ways for one fuzz input. The operations rows cast the
 * feature to its interface and call its getters and setters; a refused call is a normal outcome,
 * so a result is either discarded or used to guard a check on what was read. The codec rows hand
 * the raw bytes to the decoders and, where a decoder can refuse, compare its answer with the
 * length the input really has, which catches a wrong refusal as well as a wrong acceptance. Checks
 * that two classes have in common sit in plain helper functions that both rows call.
 */
#pragma once

// The lighting classes (0x8070 ... 0x8081) in the feature-report fuzz target: their operations
// over the input's answer (0x8070's zone table read from it first), and their codecs called
// directly. Included by feature_reports_fuzz.cpp only, after OMBI_FUZZ_CHECK and the class
// headers.

#include "feature_reports_rows.h"
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <devio/features/color_led_effects_codec.h>
#include <devio/features/per_key_lighting_codec.h>
#include <devio/features/rpm_indicator_codec.h>

namespace {

OMBI_FUZZ_OPERATIONS(Feature8070ColorLEDEffects) {
    auto* f = dynamic_cast<devio::IFeature8070ColorLEDEffects*>(&feature);
    // The table is read from the input's answers; each call after the first finds it read
    // or reads it again.
    (void)f->SetZoneEffect(0, 0, {1, 2}, false);
    (void)f->SetEffectForAllZones(0, {1}, true);
    // A DevioException from the call or from get() is an accepted outcome for this empty parameter
    // list. An exception of another type is not caught here and leaves the row.
    try {
        f->SetZoneEffectAsync(0, 0, {}).get();
    } catch (const devio::DevioException&) {
    }
    devio::IIFeature8070ColorLEDEffects::ZoneInfo zone;
    if (f->GetZoneInfo(0, &zone))
        OMBI_FUZZ_CHECK(zone.effect_count >= 0 && zone.effect_count <= 255 && zone.id >= 0 &&
                            zone.id <= 0xFFFF,
                        "a zone beyond its bytes");
    int value = -1;
    Bytes params;
    // The bound of ten is the same one the codec row expects of decodeEffectParams.
    if (f->GetZoneEffectParams(0, &value, &params, 0))
        OMBI_FUZZ_CHECK(params.size() <= 10, "more than ten effect parameters");
    // One byte serves as several outputs and null stands for the others; only the call itself is
    // exercised, so the value left in it is not read.
    std::uint8_t o = 0;
    (void)f->GetNvConfig(1, &o, nullptr, &o, nullptr, &o);
    int first = 0;
    Bytes rest;
    (void)f->GetZoneData(0, &first, &rest);
    (void)f->GetZoneState(0, &first, &first, &first);
}

OMBI_FUZZ_OPERATIONS(Feature8071RGBEffects) {
    auto* f = dynamic_cast<devio::IFeature8071RGBEffects*>(&feature);
    devio::IIFeature8071RGBEffects::ExtendedInfo info;
    if (f->GetExtendedInfo(&info))
        OMBI_FUZZ_CHECK(info.data1.size() == 11 && info.data2.size() == 5 &&
                            info.data3.size() == 33,
                        "an extended record of the wrong sizes");
    devio::IIFeature8071RGBEffects::ZoneInfo zone;
    (void)f->GetZoneInfo(1, &zone);
    std::uint8_t o = 0;
    (void)f->GetNvConfig(1, &o, &o, &o, &o, &o, &o, &o);
    std::uint16_t pair[2] = {};
    int value = 0;
    (void)f->GetValues(&value, pair);
}

OMBI_FUZZ_OPERATIONS(Feature807ARpmIndicator) {
    auto* f = dynamic_cast<devio::IFeature807ARpmIndicator*>(&feature);
    std::vector<unsigned> values;
    if (f->GetLeds(0, 1, &values))
        OMBI_FUZZ_CHECK(values.size() <= 255, "more values than the length byte tells");
    Bytes data;
    (void)f->GetData(&data);
    (void)f->SetLeds(0, 40, std::vector<unsigned>(40, 1));
}

OMBI_FUZZ_OPERATIONS(Feature807BRpmLedPattern) {
    auto* f = dynamic_cast<devio::IFeature807BRpmLedPattern*>(&feature);
    std::vector<unsigned> values;
    std::uint8_t attribute = 0;
    (void)f->GetPattern(1, &attribute, &values);
    std::string name;
    if (f->GetPatternName(1, &name))
        OMBI_FUZZ_CHECK(name.size() <= 255, "a name longer than its length byte");
    (void)f->SetPatternName(1, "name");
}

OMBI_FUZZ_OPERATIONS(Feature8080PerKeyLighting) {
    auto* f = dynamic_cast<devio::IFeature8080PerKeyLighting*>(&feature);
    std::vector<devio::IFeature8080PerKeyLighting::KeyEntry> listed;
    // The list is looked at only after a successful read. A key id of 0 marks an unused slot,
    // which GetKeys has to drop and not pass on.
    if (f->GetKeys(1, &listed))
        for (const auto& k : listed)
            OMBI_FUZZ_CHECK(k.keyId != 0, "an unused slot listed as a key");
    devio::IFeature8080PerKeyLighting::PerKeyLightingInfo info;
    (void)f->GetInfo(&info);
    try {
        f->SetKeyColorsAsync(64, std::vector<devio::IFeature8080PerKeyLighting::KeyColor>(30))
            .get();
    } catch (const devio::DevioException&) {
    }
}

OMBI_FUZZ_OPERATIONS(Feature8081PerKeyLighting) {
    auto* f = dynamic_cast<devio::IFeature8081PerKeyLighting*>(&feature);
    devio::IFeature8081PerKeyLighting::PerKeyInfoBlock block{};
    (void)f->GetInfo(block);
    (void)f->SetRangeRgbZones({{1, 2, 3, 4, 5}});
    (void)f->SetRgbZonesSingleValue({{1, 2, 3}, {}});
}

void rpm_codecs(unsigned function, const Bytes& p) {
    namespace rpm = devio::rpm_indicator;
    const std::size_t n = p.size();
    // Every format both ways: what is read from the bytes packs back to values that read
    // the same.
    const unsigned count = n ? p[0] : 0;
    // The first byte is used twice, as the count and as the start of the packed data, because the
    // whole of p goes to unpackValues. An empty input gives count 0, so the loop then covers
    // unpacking and packing nothing.
    for (unsigned format = 0; format <= 4; ++format) {
        const std::vector<unsigned> values = rpm::unpackValues(format, count, p);
        // Fewer values than the count are allowed, since a count of 200 may come with only three
        // bytes. Packing therefore goes by values.size() and not by count.
        OMBI_FUZZ_CHECK(values.size() <= count, "more values than the count");
        const auto packed = rpm::packValues(format, static_cast<unsigned>(values.size()), values);
        OMBI_FUZZ_CHECK(packed.size() <= n, "packing grew past the bytes read");
        // The values are compared and not the bytes, because packed may be shorter than p.
        OMBI_FUZZ_CHECK(rpm::unpackValues(format, static_cast<unsigned>(values.size()), packed) ==
                            values,
                        "the LED values do not round-trip");
    }
    const auto name = rpm::decodePatternName(p);
    // Only the total size decides: the two bytes 01 FF must still decode, although the second is
    // large.
    OMBI_FUZZ_CHECK(name.has_value() == (n >= 2), "the pattern name refuses wrongly");
}

OMBI_FUZZ_CODECS(Feature807ARpmIndicator) {
    rpm_codecs(function, p);
}
OMBI_FUZZ_CODECS(Feature807BRpmLedPattern) {
    rpm_codecs(function, p);
}

OMBI_FUZZ_CODECS(Feature8080PerKeyLighting) {
    namespace keys = devio::per_key_lighting;
    const std::size_t n = p.size();
    // Keeps the page within 0 to 14, so the longest input a page can ask for is 4 + 4 * 14 = 60
    // bytes.
    const std::size_t page = function % 15;
    const auto entries = keys::decodeKeyPage(p, page);
    OMBI_FUZZ_CHECK(entries.has_value() == (n >= 4 + 4 * page), "a key page refuses wrongly");
    // With entries present the check above has established n >= 4, so the subtraction cannot wrap.
    // Ten bytes allow (10 - 4) / 4 = 1 key.
    if (entries)
        OMBI_FUZZ_CHECK(entries->size() <= (n - 4) / 4, "more keys than the page holds");
    OMBI_FUZZ_CHECK(keys::decodeInfo(p, true).has_value() == (n >= 7),
                    "the lighting info refuses wrongly");
}

void led_effects_codecs(unsigned function, const Bytes& p) {
    const std::size_t n = p.size();
    namespace fx = devio::color_led_effects;
    OMBI_FUZZ_CHECK(fx::decodeEffectInfo(p).has_value() == (n >= 8),
                    "an effect record refuses wrongly");
    const auto params = fx::decodeEffectParams(p);
    OMBI_FUZZ_CHECK(params.has_value() == (n >= 2), "effect parameters refuse wrongly");
    // Two bytes come before the parameters: n = 2 gives none, n = 5 gives three and n = 20 stops
    // at ten. The explicit template argument is needed because 10 and n - 2 have different types.
    if (params)
        OMBI_FUZZ_CHECK(params->params.size() == std::min<std::size_t>(10, n - 2),
                        "effect parameters beyond their bytes");
}

OMBI_FUZZ_CODECS(Feature8070ColorLEDEffects) {
    led_effects_codecs(function, p);
}
// Runs the same decoders as the 0x8070 row, so a change to the shared helper alters both.
OMBI_FUZZ_CODECS(Feature8071RGBEffects) {
    led_effects_codecs(function, p);
}

OMBI_FUZZ_NO_CODECS(Feature8081PerKeyLighting)

} // namespace
