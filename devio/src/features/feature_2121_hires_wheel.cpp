/*
 * Reads and sets the mode of a high-resolution wheel, reads its capabilities, ratchet state and
 * analytics data, and forwards wheel activity to listeners. Calls go through get_decoded, which
 * pairs a command with a codec function and a lambda that fills the caller's pointers. Traffic
 * that no call here asked for takes two other ways in: onFeatureReport handles movement and
 * ratchet events, and onUnexpectedResponse handles mode and analytics answers. Both decode first
 * and notify only if that succeeds.
 */
#include "devio/features/feature_2121_hires_wheel.h"

#include "devio/features/hires_wheel_codec.h"
#include "devio/log/xlog.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature2121HiResWheel";
namespace codec = hires_wheel;
} // namespace

Feature2121HiResWheel::Feature2121HiResWheel(int featureId, Byte featureIndex,
                                             std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature2121HiResWheel::~Feature2121HiResWheel() = default;

bool Feature2121HiResWheel::GetWheelCapability(std::int32_t* C0, bool* K0, bool* K1, bool* K2,
                                               bool* K3, bool* K4, std::int32_t* C2,
                                               std::int32_t* C3) {
    // This is the only read in the class that accepts a cached answer. The mode and the ratchet
    // state can change between calls, so they are requested with Cached::No.
    return get_decoded(codec::functionGetWheelCapability, {}, Cached::Yes, codec::decodeCapability,
                       [&](const codec::Capability& c) {
                           store_out(C0, c.c0);
                           store_out(K0, c.k[0]);
                           store_out(K1, c.k[1]);
                           store_out(K2, c.k[2]);
                           store_out(K3, c.k[3]);
                           store_out(K4, c.k[4]);
                           store_out(C2, c.c2);
                           store_out(C3, c.c3);
                       });
}

bool Feature2121HiResWheel::GetWheelMode(bool* F0, bool* F1, std::int32_t* V1, std::int32_t* V2) {
    // The null pointers stand for F2 and F3, which this short form does not report; it relies on
    // store_out accepting null. Callers that need them use the long overload.
    return GetWheelMode(F0, F1, nullptr, V1, V2, nullptr);
}

bool Feature2121HiResWheel::GetWheelMode(bool* F0, bool* F1, bool* F2, std::int32_t* V1,
                                         std::int32_t* V2, bool* F3) {
    return get_decoded(codec::functionGetWheelMode, {}, Cached::No, codec::decodeMode,
                       [&](const codec::Mode& m) {
                           store_out(F0, m.f0);
                           store_out(F1, m.f1);
                           store_out(F2, m.f2);
                           store_out(V1, m.v1);
                           store_out(V2, m.v2);
                           store_out(F3, m.f3);
                       });
}

bool Feature2121HiResWheel::SetWheelMode(bool F0, bool F1, std::int32_t V1, std::int32_t V2,
                                         bool* F0Out, bool* F1Out, std::int32_t* V1Out,
                                         std::int32_t* V2Out) {
    // F2 and F3 are sent as false, not left as they are on the device. To keep them, read the mode
    // with the long overload and pass both values back through the long SetWheelMode.
    return SetWheelMode(F0, F1, false, V1, V2, false, F0Out, F1Out, nullptr, V1Out, V2Out, nullptr);
}

bool Feature2121HiResWheel::SetWheelMode(bool F0, bool F1, bool F2, std::int32_t V1,
                                         std::int32_t V2, bool F3, bool* F0Out, bool* F1Out,
                                         bool* F2Out, std::int32_t* V1Out, std::int32_t* V2Out,
                                         bool* F3Out) {
    // Nothing is sent unless set_configured succeeds. The short overload is covered too, since it
    // ends up here.
    if (!set_configured()) {
        xlog_print(k_tag, xlog_level_info, "devio::Feature2121HiResWheel::SetWheelMode",
                   "set_configured failed");
        return false;
    }
    // encodeMode takes the four flags first and then V1 and V2, whereas this method has F3 last.
    // Booleans and integers convert into each other silently, so arguments in the wrong order
    // could still compile.
    return get_decoded(codec::functionSetWheelMode, codec::encodeMode(F0, F1, F2, F3, V1, V2),
                       Cached::No, codec::decodeMode, [&](const codec::Mode& m) {
                           store_out(F0Out, m.f0);
                           store_out(F1Out, m.f1);
                           store_out(F2Out, m.f2);
                           store_out(V1Out, m.v1);
                           store_out(V2Out, m.v2);
                           store_out(F3Out, m.f3);
                       });
}

bool Feature2121HiResWheel::GetRatchetSwitchState(bool* state) {
    return get_decoded(codec::functionGetRatchetSwitchState, {}, Cached::No,
                       codec::decodeRatchetState, [&](bool s) { store_out(state, s); });
}

bool Feature2121HiResWheel::GetAnalyticsData(std::vector<Byte>* data) {
    return get_decoded(codec::functionGetAnalyticsData, {}, Cached::No, codec::decodeAnalytics,
                       [&](const Bytes& d) { store_out(data, d); });
}

void Feature2121HiResWheel::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function == codec::eventWheelMovement) {
        const auto m = codec::decodeMovement(payload);
        if (!m)
            return;
        const codec::Movement v = *m;
        Producer<IIFeature2121HiResWheel::Report>::produce(
            [v](IIFeature2121HiResWheel::Report* r) {
                r->onWheelMovement(v.flag, v.value, v.first, v.second);
            },
            "Feature2121HiResWheel::Report::onWheelMovement");
    } else if (function == codec::eventRatchetSwitch) {
        // The event is decoded by the same function as the answer to GetRatchetSwitchState, so a
        // polled state and a pushed one mean the same.
        const auto s = codec::decodeRatchetState(payload);
        if (!s)
            return;
        // The value is copied into the lambda, so the notification does not depend on the payload
        // or the optional still existing.
        const bool state = *s;
        Producer<IIFeature2121HiResWheel::RatchetSwitch>::produce(
            [state](IIFeature2121HiResWheel::RatchetSwitch* r) { r->onRatchetSwitch(state); },
            "Feature2121HiResWheel::RatchetSwitch::onRatchetSwitch");
    }
}

void Feature2121HiResWheel::onUnexpectedResponse(unsigned function, unsigned swid,
                                                 const std::vector<Byte>& payload) {
    // A mode answer that no local call claimed is reported as a setting change. swid is passed
    // along so that listeners can tell which sender the answer belongs to.
    if (function == codec::functionSetWheelMode) {
        const auto m = codec::decodeMode(payload);
        if (!m)
            return;
        const codec::Mode v = *m;
        Producer<IIFeature2121HiResWheel::SettingChange>::produce(
            [swid, v](IIFeature2121HiResWheel::SettingChange* s) {
                // The listener takes V1 and V2 before F3, the order of the long GetWheelMode and
                // not that of encodeMode.
                s->onSettingChange(swid, v.f0, v.f1, v.f2, v.v1, v.v2, v.f3);
            },
            "Feature2121HiResWheel::SettingChange::onSettingChange");
    } else if (function == codec::functionGetAnalyticsData) {
        // Unexpected analytics answers have their own decoder, separate from the one
        // GetAnalyticsData uses. The result is not const, unlike the others here, because its
        // bytes are moved into the lambda below; with a const optional the move would turn into a
        // copy.
        auto d = codec::decodeForeignAnalytics(payload);
        if (!d)
            return;
        Producer<IIFeature2121HiResWheel::Report>::produce(
            [swid, data = std::move(*d)](IIFeature2121HiResWheel::Report* r) {
                r->onGetAnalyticsData(swid, data);
            },
            "Feature2121HiResWheel::Report::onGetAnalyticsData");
    }
}

} // namespace devio
