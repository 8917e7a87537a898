/*
 * Puts the pointing and wheel classes through their calls and their decoders with one fuzz input.
 * Operations rows call getters and setters on the feature and check a value only where its getter
 * reported success, apart from the dpi list, which is checked on either outcome. Codec rows derive
 * from the input's length whether a decoder must accept or refuse, then check ranges or encode the
 * result again and compare it with the input. The two Wendrel classes share one helper for
 * operations and one for codecs. The thumbwheel's background work has to be moved to the held
 * executor before its operations can start any.
 */
#pragma once

// The pointing and wheel classes (0x2005 ... 0x2250) in the feature-report fuzz target: their
// synchronous operations over the input's answer, and their codecs called directly. Included
// by feature_reports_fuzz.cpp only, after OMBI_FUZZ_CHECK and the class headers.

#include "feature_reports_rows.h"
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <devio/features/activity_tracking_codec.h>
#include <devio/features/adjustable_dpi_codec.h>
#include <devio/features/angle_snapping_codec.h>
#include <devio/features/button_swap_cancel_codec.h>
#include <devio/features/hires_wheel_codec.h>
#include <devio/features/hybrid_tracking_codec.h>
#include <devio/features/pointer_axes_orientation_codec.h>
#include <devio/features/pointer_motion_scaling_codec.h>
#include <devio/features/ratchet_wheel_codec.h>
#include <devio/features/surface_tuning_codec.h>
#include <devio/features/thumbwheel_codec.h>
#include <devio/features/wendrel_codec.h>

#include "runtime_test_executors.h"

namespace {

// The thumbwheel's re-read after another program's set runs on a pool thread; here it runs on
// `held`, which the input's run empties before it returns, so that no job outlives the input.
void hold_pointing_jobs(devio::IFeature& feature,
                        const std::shared_ptr<devio::testing::held_impl>& held) {
    // Any other feature makes the cast null and is left as it is, so this can be called for
    // whichever class the input picked. The cast names the concrete class because the executor is
    // set there and not through the interface the operations row uses.
    if (auto* thumb = dynamic_cast<devio::Feature2150Thumbwheel*>(&feature))
        thumb->set_reread_executor(devio::executor(held));
}

OMBI_FUZZ_OPERATIONS(Feature2005ButtonSwapCancel) {
    auto* f = dynamic_cast<devio::IFeature2005ButtonSwapCancel*>(&feature);
    bool state = false;
    (void)f->GetSwapMode(&state);
    (void)f->SetSwapMode(true);
}

OMBI_FUZZ_OPERATIONS(Feature2006PointerAxesOrientation) {
    auto* f = dynamic_cast<devio::IFeature2006PointerAxesOrientation*>(&feature);
    std::uint16_t o = 0;
    (void)f->GetAxesOrientation(&o);
    (void)f->SetAxesOrientation(0x0102, nullptr);
}

// Works through the base interface, so the capabilities call is made for 0x2110 as well as for
// 0x2111, whatever either answers.
void wendrel_operations(devio::IFeature& feature, const Bytes& payload) {
    auto* f = dynamic_cast<devio::IFeature211XWendrelBase*>(&feature);
    // Starts outside 0 to 255, so a GetStatus that returns true without writing the status fails
    // the check below. The same is done with -1 in other rows here.
    std::int32_t status = -1;
    std::uint8_t s1 = 0, s2 = 0, a = 0, b = 0, c = 0;
    bool flag = false;
    if (f->GetStatus(&status, &s1, &s2))
        OMBI_FUZZ_CHECK(status >= 0 && status <= 255, "a wheel status beyond its byte");
    (void)f->SetStatus(0x102, 5, 9, &status, nullptr, nullptr);
    (void)f->GetCapabilities(&flag, &a, &b, &c);
}

OMBI_FUZZ_OPERATIONS(Feature2110Wendrel) {
    wendrel_operations(feature, payload);
}
OMBI_FUZZ_OPERATIONS(Feature2111WendrelWithTunableTorque) {
    wendrel_operations(feature, payload);
}

OMBI_FUZZ_OPERATIONS(Feature2121HiResWheel) {
    auto* f = dynamic_cast<devio::IFeature2121HiResWheel*>(&feature);
    // The checked values start at -1, which the range checks reject if a successful call leaves
    // one unwritten. The flags have no such check, so a single variable takes several of them.
    std::int32_t c0 = -1, c2 = -1, c3 = -1, v1 = -1, v2 = -1;
    bool k = false, f0 = false;
    if (f->GetWheelCapability(&c0, &k, &k, &k, &k, &k, &c2, &c3))
        OMBI_FUZZ_CHECK(c0 >= 0 && c0 <= 255 && c2 >= 0 && c2 <= 255 && c3 >= 0 && c3 <= 255,
                        "a wheel capability beyond its byte");
    if (f->GetWheelMode(&f0, &f0, &f0, &v1, &v2, &f0))
        OMBI_FUZZ_CHECK(v1 >= 0 && v1 <= 255 && v2 >= 0 && v2 <= 255,
                        "a wheel mode value beyond its byte");
    (void)f->SetWheelMode(true, false, 0x1FF, 2, nullptr, nullptr, nullptr, nullptr);
    (void)f->GetRatchetSwitchState(&k);
    std::vector<devio::Byte> data;
    // Sixteen bytes is also the least that decodeAnalytics accepts in the codec row; a longer
    // answer is allowed.
    if (f->GetAnalyticsData(&data))
        OMBI_FUZZ_CHECK(data.size() >= 16, "analytics shorter than 16 bytes");
}

OMBI_FUZZ_OPERATIONS(Feature2130RatchetWheel) {
    auto* f = dynamic_cast<devio::IFeature2130RatchetWheel*>(&feature);
    // 0xFFFF plays the part that -1 has elsewhere: the type is unsigned, so the start value must
    // lie above 255 to show a successful call that wrote nothing.
    std::uint16_t divert = 0xFFFF;
    if (f->GetWheelMode(&divert))
        OMBI_FUZZ_CHECK(divert <= 255, "a ratchet mode beyond its byte");
    (void)f->SetWheelMode(0x0101);
}

OMBI_FUZZ_OPERATIONS(Feature2150Thumbwheel) {
    auto* f = dynamic_cast<devio::IFeature2150Thumbwheel*>(&feature);
    std::uint16_t w = 0;
    bool b = false;
    (void)f->GetThumbwheelInfo(&w, &w, &b, &b, &b, &b, &b, &w);
    (void)f->GetThumbwheelStatus(&b, &b, &b, &b);
    (void)f->SetThumbwheelReporting(1, 0);
}

OMBI_FUZZ_OPERATIONS(Feature2201AdjustableDPI) {
    auto* f = dynamic_cast<devio::IFeature2201AdjustableDPI*>(&feature);
    std::int32_t count = -1, step = -1;
    std::vector<std::uint16_t> list;
    std::uint16_t dpi = 0;
    if (f->GetSensorCount(count))
        OMBI_FUZZ_CHECK(count >= 0 && count <= 255, "a sensor count beyond its byte");
    (void)f->GetSensorDPIList(list, step, 0);
    // This check does not depend on the call's result. GetSensorDPIList must therefore set step to
    // a value within 0 to 255 even when it fails, since the -1 it starts with would not pass, and
    // must not leave more than 30 entries behind.
    OMBI_FUZZ_CHECK(step >= 0 && step <= 255 && list.size() <= 30, "a dpi list beyond its bytes");
    (void)f->GetSensorDPI(dpi, 0);
    (void)f->GetDefaultDPI(dpi, 0);
    (void)f->SetSensorDPIInRange(1600, 0, 1);
}

OMBI_FUZZ_OPERATIONS(Feature2205PointerMotionScaling) {
    auto* f = dynamic_cast<devio::IFeature2205PointerMotionScaling*>(&feature);
    std::int32_t v = -1;
    if (f->GetPointerScalingValue(&v))
        OMBI_FUZZ_CHECK(v >= 0 && v <= 0xFFFF, "a scaling value beyond its two bytes");
    (void)f->SetPointerScalingValue(0x1234);
}

OMBI_FUZZ_OPERATIONS(Feature2230AngleSnapping) {
    auto* f = dynamic_cast<devio::IFeature2230AngleSnapping*>(&feature);
    bool on = false;
    (void)f->GetAngleSnapping(on);
    (void)f->SetAngleSnapping(2);
}

OMBI_FUZZ_OPERATIONS(Feature2240SurfaceTuning) {
    auto* f = dynamic_cast<devio::IFeature2240SurfaceTuning*>(&feature);
    // The lengths are part of the array types, so the calls below take exactly nine and three
    // bytes. Nine is also what decodeInfo needs in the codec row.
    std::array<devio::Byte, 9> info{};
    const std::array<devio::Byte, 3> tuning = {1, 2, 3};
    (void)f->GetSurfaceTuningInfo(&info);
    (void)f->SetSurfaceTuning(&tuning);
    (void)f->RunCommand2();
}

OMBI_FUZZ_OPERATIONS(Feature2400HybridTracking) {
    auto* f = dynamic_cast<devio::IFeature2400HybridTracking*>(&feature);
    bool on = false;
    std::int32_t mode = -1;
    (void)f->IsHybridEngineEnabled(on);
    // Only these three values may come out of a successful read; another one has to be turned into
    // a failure or into one of them before it reaches the caller.
    if (f->GetHybridReportingMode(mode))
        OMBI_FUZZ_CHECK(mode == 0 || mode == 1 || mode == 255, "an unknown reporting mode");
    (void)f->SetHybridReportingMode(1);
}

OMBI_FUZZ_OPERATIONS(Feature2250ActivityTracking) {
    auto* f = dynamic_cast<devio::IFeature2250ActivityTracking*>(&feature);
    bool on = false;
    std::uint32_t a = 0, b = 0, c = 0, d = 0;
    (void)f->getAnalysisMode(on, &on);
    (void)f->getAnalysisData(a, b, c, d);
    (void)f->setAnalysisMode(1);
}

OMBI_FUZZ_CODECS(Feature2005ButtonSwapCancel) {
    const std::size_t n = p.size();
    // The comparison works in both directions: an empty payload must be refused, and a single byte
    // must be accepted whatever its value.
    OMBI_FUZZ_CHECK(devio::button_swap_cancel::decodeState(p).has_value() == (n >= 1),
                    "the swap state refuses wrongly");
}

OMBI_FUZZ_CODECS(Feature2006PointerAxesOrientation) {
    const std::size_t n = p.size();
    const auto o = devio::pointer_axes_orientation::decodeOrientation(p);
    OMBI_FUZZ_CHECK(o.has_value() == (n >= 2), "the orientation refuses wrongly");
    // Bytes after the second are ignored: 01 02 03 must decode and encode back to 01 02. The range
    // p.begin() + 2 is valid because a present value means n >= 2.
    if (o)
        OMBI_FUZZ_CHECK(devio::pointer_axes_orientation::encodeOrientation(*o) ==
                            std::vector<devio::Byte>(p.begin(), p.begin() + 2),
                        "the orientation does not round-trip");
}

// All three decoders run for either class, whose formats differ in length. A three-byte payload
// must give a 2110 status and a 2111 status but no capabilities, which need a fourth byte.
void wendrel_codecs(unsigned function, const Bytes& p) {
    const std::size_t n = p.size();
    OMBI_FUZZ_CHECK(devio::wendrel_2110::decodeStatus(p).has_value() == (n >= 2),
                    "the 2110 status refuses wrongly");
    const auto s = devio::wendrel_2111::decodeStatus(p);
    OMBI_FUZZ_CHECK(s.has_value() == (n >= 3), "the 2111 status refuses wrongly");
    // Every byte value has to survive the round trip, so decodeStatus may not clamp or normalise a
    // setting it finds odd.
    if (s)
        OMBI_FUZZ_CHECK(devio::wendrel_2111::encodeStatus(s->status, s->setting1, s->setting2) ==
                            std::vector<devio::Byte>(p.begin(), p.begin() + 3),
                        "the 2111 status does not round-trip");
    OMBI_FUZZ_CHECK(devio::wendrel_2111::decodeCapabilities(p).has_value() == (n >= 4),
                    "the 2111 capabilities refuse wrongly");
}

OMBI_FUZZ_CODECS(Feature2110Wendrel) {
    wendrel_codecs(function, p);
}
OMBI_FUZZ_CODECS(Feature2111WendrelWithTunableTorque) {
    wendrel_codecs(function, p);
}

OMBI_FUZZ_CODECS(Feature2121HiResWheel) {
    const std::size_t n = p.size();
    namespace c = devio::hires_wheel;
    OMBI_FUZZ_CHECK(c::decodeCapability(p).has_value() == (n >= 2),
                    "the capability refuses wrongly");
    const auto m = c::decodeMode(p);
    OMBI_FUZZ_CHECK(m.has_value() == (n >= 3), "the wheel mode refuses wrongly");
    if (m) {
        const auto back = c::encodeMode(m->f0, m->f1, m->f2, m->f3, m->v1, m->v2);
        // The four flags fill the low half of the first byte and the upper half is lost in
        // decoding, so it is masked off before comparing: a first byte of F5 must come back as 05.
        // The other two bytes return unchanged.
        OMBI_FUZZ_CHECK(back[0] == (p[0] & 0x0F) && back[1] == p[1] && back[2] == p[2],
                        "the wheel mode does not round-trip");
    }
    const auto mv = c::decodeMovement(p);
    OMBI_FUZZ_CHECK(mv.has_value() == (n >= 5), "the movement refuses wrongly");
    // The value field has four bits, hence at most 15, and first is a signed 16-bit number, so its
    // sign must be carried over.
    if (mv)
        OMBI_FUZZ_CHECK(mv->value <= 15 && mv->first >= -32768 && mv->first <= 32767,
                        "a movement beyond its bits");
    // This decoder wants exactly 16 bytes, while decodeAnalytics below takes 16 or more. A payload
    // of 17 bytes is refused here and accepted there.
    OMBI_FUZZ_CHECK(c::decodeForeignAnalytics(p).has_value() == (n == 16),
                    "the foreign analytics refuse wrongly");
    OMBI_FUZZ_CHECK(c::decodeAnalytics(p).has_value() == (n >= 16), "the analytics refuse wrongly");
}

OMBI_FUZZ_CODECS(Feature2130RatchetWheel) {
    const std::size_t n = p.size();
    // The result is a plain struct with no way to refuse, so short input has to produce defined
    // values: with fewer than two bytes the second movement must be 0.
    const auto m = devio::ratchet_wheel::decodeMovement(p);
    OMBI_FUZZ_CHECK(m.signed0 >= -128 && m.signed0 <= 127 && m.signed1 >= -128 &&
                        m.signed1 <= 127 && (n >= 2 || m.signed1 == 0),
                    "a ratchet movement beyond its byte");
    // Also called with an empty payload, for which decodeMode must still return something within a
    // byte.
    OMBI_FUZZ_CHECK(devio::ratchet_wheel::decodeMode(p) <= 255, "a mode beyond its byte");
}

OMBI_FUZZ_CODECS(Feature2150Thumbwheel) {
    const std::size_t n = p.size();
    namespace c = devio::thumbwheel;
    // Each format has its own minimum. Six bytes are enough for a status and an event but not for
    // the info, which needs eight.
    OMBI_FUZZ_CHECK(c::decodeInfo(p).has_value() == (n >= 8), "the info refuses wrongly");
    OMBI_FUZZ_CHECK(c::decodeStatus(p).has_value() == (n >= 2), "the status refuses wrongly");
    const auto e = c::decodeEvent(p);
    OMBI_FUZZ_CHECK(e.has_value() == (n >= 6), "the event refuses wrongly");
    if (e)
        OMBI_FUZZ_CHECK(e->word2 <= 0xFFFF, "word2 beyond its two bytes");
}

OMBI_FUZZ_CODECS(Feature2201AdjustableDPI) {
    const std::size_t n = p.size();
    namespace c = devio::adjustable_dpi;
    // The function number stands in for the sensor index that was asked for; the decoder compares
    // it with the first byte of the answer.
    const c::DpiList list = c::decodeDpiList(p, static_cast<devio::Byte>(function));
    // One index byte is followed by two-byte words, so seven bytes hold at most three entries. The
    // test for n > 0 keeps n - 1 from wrapping round on an empty payload.
    OMBI_FUZZ_CHECK(list.entries.size() <= (n > 0 ? (n - 1) / 2 : 0),
                    "more dpi entries than words");
    // Length is judged before the index echo, so a list that is both short and foreign must report
    // the short length, and p[0] is read only on the longer path. OMBI_FUZZ_CHECK stands here
    // without braces before an else, so it has to expand to a single statement.
    if (n < c::dpiListMinimum)
        OMBI_FUZZ_CHECK(list.result == devio::ErrorCode::CommandResponseTooShort &&
                            list.entries.empty(),
                        "a short dpi list not refused");
    else if (p[0] != function)
        OMBI_FUZZ_CHECK(list.result == devio::ErrorCode::CommandResponseInvalid,
                        "a foreign index echo taken");
    for (const auto& e : list.entries)
        // A step is the word's low byte, 0 among them (E0 00); a dpi is never the end word.
        OMBI_FUZZ_CHECK(e.step ? e.value <= 255 : e.value != 0, "a dpi entry misread");
    OMBI_FUZZ_CHECK(c::decodeCurrentDpi(p).has_value() == (n >= 3),
                    "the current dpi refuses wrongly");
    // Only true dpi values can bound a clamp, so steps are left out: a list of 400, a step of 50
    // and 1600 yields 400 and 1600.
    std::vector<std::uint16_t> values;
    for (const auto& e : list.entries)
        if (!e.step)
            values.push_back(e.value);
    // An empty list has no lowest or highest value, so the clamp must then return nothing; one
    // entry is enough for a result.
    const auto clamped = c::clampDpi(1600, values);
    OMBI_FUZZ_CHECK(clamped.has_value() == !values.empty(), "a clamp without bounds");
}

OMBI_FUZZ_CODECS(Feature2205PointerMotionScaling) {
    const std::size_t n = p.size();
    OMBI_FUZZ_CHECK(devio::pointer_motion_scaling::decodeScaling(p).has_value() == (n >= 2),
                    "the scaling refuses wrongly");
}

OMBI_FUZZ_CODECS(Feature2230AngleSnapping) {
    const std::size_t n = p.size();
    OMBI_FUZZ_CHECK(devio::angle_snapping::decodeEnabled(p).has_value() == (n >= 1),
                    "the snapping refuses wrongly");
}

OMBI_FUZZ_CODECS(Feature2240SurfaceTuning) {
    const std::size_t n = p.size();
    namespace c = devio::surface_tuning;
    const auto info = c::decodeInfo(p);
    OMBI_FUZZ_CHECK(info.has_value() == (n >= 9), "the tuning info refuses wrongly");
    // Nine bytes are copied without interpretation, and the length check above ensures that p has
    // as many for std::equal to read.
    if (info)
        OMBI_FUZZ_CHECK(std::equal(info->begin(), info->end(), p.begin()),
                        "the tuning info misread");
    OMBI_FUZZ_CHECK(c::decodeCalibration(p).has_value() == (n >= 3),
                    "the calibration refuses wrongly");
}

OMBI_FUZZ_CODECS(Feature2400HybridTracking) {
    const std::size_t n = p.size();
    namespace c = devio::hybrid_tracking;
    const auto s = c::decodeSpeedInfo(p);
    OMBI_FUZZ_CHECK(s.has_value() == (n >= 16), "the speed info refuses wrongly");
    if (s)
        OMBI_FUZZ_CHECK(s->byte0 <= 255 && s->word14 <= 0xFFFF && s->signed1 >= -32768 &&
                            s->signed1 <= 32767,
                        "the speed info beyond its bytes");
    const auto raw = c::decodeRawData(p);
    // The raw data is the whole payload and not its first 16 bytes: 20 bytes in must give the same
    // 20 out. The test of !raw comes first so that an empty result is not dereferenced.
    OMBI_FUZZ_CHECK(raw.has_value() == (n >= 16) && (!raw || *raw == p),
                    "the raw data refuses or changes wrongly");
}

OMBI_FUZZ_CODECS(Feature2250ActivityTracking) {
    const std::size_t n = p.size();
    namespace c = devio::activity_tracking;
    // The mode needs one byte and the counters sixteen, so a payload of 1 to 15 bytes gives a mode
    // but no counters.
    OMBI_FUZZ_CHECK(c::decodeMode(p).has_value() == (n >= 1), "the mode refuses wrongly");
    OMBI_FUZZ_CHECK(c::decodeData(p).has_value() == (n >= 16), "the counters refuse wrongly");
}

} // namespace
