/*
 * Exercises gaming feature classes in two ways and reports any broken expectation through
 * OMBI_FUZZ_CHECK. The operation bodies cast the given feature to its interface and call its
 * getters and setters; an output is checked only after its getter returns true, and a call cast to
 * void is run without judging its result. The codec bodies hand the payload straight to the
 * decoders and compare acceptance with a length test. That comparison works both ways: taking a
 * payload that is too short fails, and so does refusing one that is long enough.
 */
#pragma once

// The key-report, settings, onboard-profile and gaming-mouse classes (0x8010 ... 0x8120) in the
// feature-report fuzz target: their synchronous operations over the input's answer, and their
// codecs called directly. Included by feature_reports_fuzz.cpp only, after OMBI_FUZZ_CHECK and
// the class headers.

#include "feature_reports_rows.h"
#include <cstdint>
#include <vector>

#include <devio/features/gaming_mouse_codec.h>
#include <devio/features/gaming_settings_codec.h>
#include <devio/features/key_reports_codec.h>
#include <devio/features/onboard_profiles_codec.h>

namespace {

OMBI_FUZZ_OPERATIONS(Feature8010Tessel) {
    // The pointer form of dynamic_cast gives null on a mismatch and the result is used untested,
    // so this body must be given a feature that implements this interface.
    auto* f = dynamic_cast<devio::IFeature8010Tessel*>(&feature);
    // Both start at -1, outside the accepted ranges, so a getter that returns true without writing
    // its output fails the check.
    int count = -1, info = -1;
    if (f->GetCount(&count))
        OMBI_FUZZ_CHECK(count >= 0 && count <= 255, "a count beyond its byte");
    if (f->GetKeyInfo(&info))
        OMBI_FUZZ_CHECK(info >= 0 && info <= 0xFFFF, "key info beyond its two bytes");
    (void)f->SetKeyMode(0x1FF);
}

OMBI_FUZZ_OPERATIONS(Feature8020Mkeys) {
    auto* f = dynamic_cast<devio::IFeature8020Mkeys*>(&feature);
    int count = -1;
    if (f->GetCount(&count))
        OMBI_FUZZ_CHECK(count >= 0 && count <= 255, "a count beyond its byte");
    (void)f->SetMkeys(3);
}

OMBI_FUZZ_OPERATIONS(Feature8030MR) {
    (void)dynamic_cast<devio::IFeature8030MR*>(&feature)->SetMRState(1);
}

OMBI_FUZZ_OPERATIONS(Feature8040BrightnessControl) {
    auto* f = dynamic_cast<devio::IFeature8040BrightnessControl*>(&feature);
    devio::IIFeature8040BrightnessControl::Info info;
    if (f->GetInfo(&info))
        OMBI_FUZZ_CHECK(info.third <= 255, "the third value beyond its byte");
    // Every 16-bit value fits this variable, so a test against two bytes could never fail and the
    // call is only run.
    std::uint16_t level = 0;
    (void)f->GetBrightness(&level);
}

OMBI_FUZZ_OPERATIONS(Feature8060ReportRate) {
    auto* f = dynamic_cast<devio::IFeature8060ReportRate*>(&feature);
    // The rate starts at 0, below the accepted 1 to 8, so success without a written rate is
    // caught.
    std::uint8_t rate = 0, info = 0;
    if (f->GetReportRate(&rate))
        OMBI_FUZZ_CHECK(rate >= 1 && rate <= 8, "a report rate outside 1 to 8");
    (void)f->GetReportRateInfo(&info);
}

OMBI_FUZZ_OPERATIONS(Feature8090ModeStatus) {
    auto* f = dynamic_cast<devio::IFeature8090ModeStatus*>(&feature);
    devio::Byte a = 0, b = 0;
    (void)f->GetInfo(&a, &b);
    (void)f->GetModeStatus(&a, &b);
}

OMBI_FUZZ_OPERATIONS(Feature80D0CombinedPedals) {
    (void)dynamic_cast<devio::IFeature80D0CombinedPedals*>(&feature)->IsCombinedPedals();
}

OMBI_FUZZ_OPERATIONS(Feature8100OnboardProfiles) {
    auto* f = dynamic_cast<devio::IFeature8100OnboardProfiles*>(&feature);
    devio::IIFeature8100OnboardProfiles::OnboardProfilesInfo info;
    // The word may use all 16 bits, while bitsHigh must fit in two bits, 0 to 3.
    if (f->GetOnboardProfilesInfo(&info))
        OMBI_FUZZ_CHECK(info.infoWord >= 0 && info.infoWord <= 0xFFFF && info.bitsHigh <= 3,
                        "an info field beyond its bits");
    std::vector<devio::Byte> data;
    // Five is the least the read may deliver; a longer result also passes.
    if (f->ReadData(1, 0, 5, &data))
        OMBI_FUZZ_CHECK(data.size() >= 5, "a read shorter than its count");
    if (f->ReadData(1, 0, &data))
        OMBI_FUZZ_CHECK(data.size() >= 16, "a block shorter than 16 bytes");
    int value = -1;
    if (f->GetActiveProfile(&value))
        OMBI_FUZZ_CHECK(value >= 0 && value <= 0xFFFF, "a profile beyond its two bytes");
    (void)f->WriteData({1, 2, 3}, &value);
    (void)f->GetCRC(1, &data);
}

OMBI_FUZZ_OPERATIONS(Feature8110MouseButtonSpy) {
    auto* f = dynamic_cast<devio::IFeature8110MouseButtonSpy*>(&feature);
    // Three entries are put in first so that stale contents show: a getter that left the table
    // alone would give 3, and one that appended 16 would give 19, and both fail the test for
    // exactly 16.
    std::vector<devio::Byte> table(3);
    if (f->GetRemapping(&table))
        OMBI_FUZZ_CHECK(table.size() == 16, "a table of other than 16 entries");
    int count = -1;
    (void)f->GetButtonCount(&count);
    (void)f->SetRemapping({5, 6});
}

OMBI_FUZZ_OPERATIONS(Feature8111LatencyMonitoring) {
    auto* f = dynamic_cast<devio::IFeature8111LatencyMonitoring*>(&feature);
    devio::IIFeature8111LatencyMonitoring::LatencyMonitoringState state;
    (void)f->GetLatencyMonitoring(&state);
    (void)f->SetLatencyMonitoring(1, 2, {10, 20, 30, 40, 50, 60});
}

OMBI_FUZZ_OPERATIONS(Feature8120GamingAttachments) {
    auto* f = dynamic_cast<devio::IFeature8120GamingAttachments*>(&feature);
    // An empty list passes, since the range is tested per id.
    for (auto id : f->GetSupportedAttachments())
        OMBI_FUZZ_CHECK(id >= 1 && id <= 7, "an attachment id outside 1 to 7");
    (void)f->GetConnectedAttachments();
}

// Runs every payload through all four decoders, whichever of the three features calls it, so each
// length limit is tested from each of them. With 3 bytes, for example, the count, key info and
// 8030 report must decode and the 8010 report must be refused.
void key_report_codecs(unsigned function, const Bytes& p) {
    const std::size_t n = p.size();
    namespace c = devio::key_reports;
    OMBI_FUZZ_CHECK(c::decodeCount(p).has_value() == (n >= 1), "the count refuses wrongly");
    OMBI_FUZZ_CHECK(c::decodeKeyInfo(p).has_value() == (n >= 2), "key info refuses wrongly");
    OMBI_FUZZ_CHECK(c::decodeTesselReport(p).has_value() == (n >= 4),
                    "the 8010 report refuses wrongly");
    OMBI_FUZZ_CHECK(c::decodeMRReport(p).has_value() == (n >= 1),
                    "the 8030 report refuses wrongly");
}

OMBI_FUZZ_CODECS(Feature8010Tessel) {
    key_report_codecs(function, p);
}
OMBI_FUZZ_CODECS(Feature8020Mkeys) {
    key_report_codecs(function, p);
}
OMBI_FUZZ_CODECS(Feature8030MR) {
    key_report_codecs(function, p);
}

OMBI_FUZZ_CODECS(Feature8040BrightnessControl) {
    const std::size_t n = p.size();
    OMBI_FUZZ_CHECK(devio::brightness_control::decodeInfo(p).has_value() == (n >= 6),
                    "the brightness info refuses wrongly");
}

OMBI_FUZZ_CODECS(Feature8090ModeStatus) {
    const std::size_t n = p.size();
    OMBI_FUZZ_CHECK(devio::mode_status::decodeStatus(p).has_value() == (n >= 4),
                    "the status refuses wrongly");
}

OMBI_FUZZ_CODECS(Feature8100OnboardProfiles) {
    const std::size_t n = p.size();
    namespace c = devio::onboard_profiles;
    OMBI_FUZZ_CHECK(c::decodeInfo(p).has_value() == (n >= 10), "the info refuses wrongly");
    // The function number doubles as the block's byte count. It has to fit in a byte, or the cast
    // count and the uncast one compared below would differ. With 5, a 4-byte payload must be
    // refused and a 5-byte one accepted; with 0, even an empty payload must decode.
    const auto block = c::decodeBlock(p, static_cast<std::uint8_t>(function));
    OMBI_FUZZ_CHECK(block.has_value() == (n >= function), "a block refuses wrongly");
}

OMBI_FUZZ_CODECS(Feature8110MouseButtonSpy) {
    const std::size_t n = p.size();
    const auto t = devio::mouse_button_spy::decodeTable(p);
    // The !t test keeps a refused table from being dereferenced. A 20-byte payload must still give
    // 16 entries.
    OMBI_FUZZ_CHECK(t.has_value() == (n >= 16) && (!t || t->size() == 16),
                    "the table refuses wrongly");
    OMBI_FUZZ_CHECK(devio::mouse_button_spy::decodeButtons(p).has_value() == (n >= 8),
                    "the button report refuses wrongly");
}

OMBI_FUZZ_CODECS(Feature8111LatencyMonitoring) {
    const std::size_t n = p.size();
    OMBI_FUZZ_CHECK(devio::latency_monitoring::decodeEvent(p).has_value() == (n >= 16),
                    "the latency report refuses wrongly");
}

OMBI_FUZZ_CODECS(Feature8120GamingAttachments) {
    // A list decoded and sent again is the payload's count and ids.
    namespace c = devio::gaming_attachments;
    const c::List list = c::decodeList(p);
    // The count byte is read only when ids were decoded, so an empty payload that yields no ids
    // never reaches p.at(0).
    OMBI_FUZZ_CHECK(list.ids.empty() || list.ids.size() == p.at(0),
                    "a list of other than its count");
    // Success has to mean that the payload holds the count byte and that many ids, because the
    // comparison below reads 1 + p[0] bytes. Bytes after the list are left out: for 2, 1, 4, 9 the
    // rebuilt parameters must be 2, 1, 4.
    if (list.error == devio::ErrorCode::Success) {
        const c::SetRequest again =
            c::setParams(std::vector<unsigned>(list.ids.begin(), list.ids.end()));
        OMBI_FUZZ_CHECK(again.params == std::vector<devio::Byte>(p.begin(), p.begin() + 1 + p[0]),
                        "a list does not round-trip");
    }
}

OMBI_FUZZ_NO_CODECS(Feature8060ReportRate)
OMBI_FUZZ_NO_CODECS(Feature80D0CombinedPedals)

} // namespace
