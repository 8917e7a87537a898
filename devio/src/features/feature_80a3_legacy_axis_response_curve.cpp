/*
 * Queries and changes the response curve of a device axis, held as three settings and a flag. The
 * getters hand get_decoded a function number, the request bytes, a decoder and a lambda that
 * copies the decoded fields to the caller's pointers; the setter sends its bytes directly. Nothing
 * is remembered between calls and each request passes Cached::No, so no call depends on an earlier
 * one here.
 */
#include "devio/features/feature_80a3_legacy_axis_response_curve.h"

#include "devio/features/axis_response_curve_codec.h"

namespace devio {

namespace {
namespace codec = legacy_axis_response_curve;
} // namespace

Feature80A3LegacyAxisResponseCurve::Feature80A3LegacyAxisResponseCurve(
    int featureId, Byte featureIndex, std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature80A3LegacyAxisResponseCurve::~Feature80A3LegacyAxisResponseCurve() = default;

bool Feature80A3LegacyAxisResponseCurve::GetInfo(int* info) {
    return get_decoded(codec::functionGetInfo, {}, Cached::No, codec::decodeInfo,
                       [&](std::uint8_t v) { store_out(info, v); });
}

bool Feature80A3LegacyAxisResponseCurve::GetAxisInfo(std::uint8_t axis, int* word0, int* word2,
                                                     int* byte4, char* byte5) {
    return get_decoded(codec::functionGetAxisInfo, {axis}, Cached::No, codec::decodeAxisInfo,
                       [&](const codec::AxisInfo& v) {
                           store_out(word0, v.word0);
                           store_out(word2, v.word2);
                           store_out(byte4, v.byte4);
                           store_out(byte5, v.byte5);
                       });
}

bool Feature80A3LegacyAxisResponseCurve::GetCurve(std::uint8_t axis,
                                                  LegacyCurveSettings* settings) {
    return get_decoded(codec::functionGetCurve, {axis}, Cached::No, codec::decodeCurve,
                       [&](const codec::Curve& c) {
                           // The assignment writes through the pointer, hence the null test. The
                           // braces fill the members by position, so their order must stay that of
                           // LegacyCurveSettings.
                           if (settings)
                               *settings = {c.settingA, c.settingB, c.settingC, c.flag};
                       });
}

bool Feature80A3LegacyAxisResponseCurve::SetCurve(std::uint8_t axis,
                                                  const LegacyCurveSettings& settings) {
    // The send needs somewhere to put the answer, but nothing in it is read: true means only that
    // the command went through.
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetCurve,
                              codec::curveParams(axis, settings.settingA, settings.settingB,
                                                 settings.settingC, settings.flag),
                              payload, Cached::No);
}

bool Feature80A3LegacyAxisResponseCurve::GetCurveValue(std::uint8_t axis, std::uint16_t value,
                                                       int* out) {
    return get_decoded(codec::functionGetCurveValue, codec::valueParams(axis, value), Cached::No,
                       codec::decodeValue, [&](std::uint16_t v) { store_out(out, v); });
}

} // namespace devio
