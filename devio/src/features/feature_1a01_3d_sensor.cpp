/*
 * Configures a 3D sensor, reads its settings back and turns two kinds of device event into
 * listener calls. The getters send the request bytes from readParams() and differ in function
 * number and decoder. SetParameters also demands a minimum answer length, while SetSetting accepts
 * the command's own result. Both events carry three values in the same layout, and the function
 * number alone decides which listener type receives them.
 */
#include "devio/features/feature_1a01_3d_sensor.h"

#include "devio/features/sensor_3d_codec.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
namespace codec = sensor_3d;
} // namespace

Feature1A013DSensor::Feature1A013DSensor(int featureId, Byte featureIndex,
                                         std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1A013DSensor::~Feature1A013DSensor() = default;

bool Feature1A013DSensor::SetParameters(std::uint8_t a, std::uint8_t b, std::uint16_t c,
                                        std::uint8_t d, std::uint8_t e, std::uint16_t f,
                                        std::uint16_t g, std::uint16_t h) {
    std::vector<Byte> payload;
    // a is handed over separately because it is not part of the parameter group: GetParameters
    // returns b to h only. The group is filled by position, so the order in the braces matters.
    if (!sendFeatureCommand(codec::functionSetParameters,
                            codec::setParametersParams(a, {b, c, d, e, f, g, h}), payload,
                            Cached::No))
        return false;
    // Only the length of the answer is checked; its content is not compared with what was sent. A
    // false return at this point comes after the command has gone out, so the device may already
    // have taken the new parameters.
    if (payload.size() < codec::setParametersAnswerLength) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    return true;
}

bool Feature1A013DSensor::GetParameters(std::uint8_t* b, std::uint16_t* c, std::uint8_t* d,
                                        std::uint8_t* e, std::uint16_t* f, std::uint16_t* g,
                                        std::uint16_t* h) {
    return get_decoded(codec::functionGetParameters, codec::readParams(), Cached::No,
                       codec::decodeParameters, [&](const codec::Parameters& p) {
                           store_out(b, p.b);
                           store_out(c, p.c);
                           store_out(d, p.d);
                           store_out(e, p.e);
                           store_out(f, p.f);
                           store_out(g, p.g);
                           store_out(h, p.h);
                       });
}

bool Feature1A013DSensor::GetSetting(std::uint8_t* value) {
    // GetValue uses the same request bytes and the same decodeByte, so only the function number
    // separates the two reads.
    return get_decoded(codec::functionGetSetting, codec::readParams(), Cached::No,
                       codec::decodeByte, [&](std::uint8_t v) { store_out(value, v); });
}

bool Feature1A013DSensor::SetSetting(std::uint8_t value) {
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetSetting, {value}, payload, Cached::No);
}

bool Feature1A013DSensor::GetValue(std::uint8_t* value) {
    return get_decoded(codec::functionGetValue, codec::readParams(), Cached::No, codec::decodeByte,
                       [&](std::uint8_t v) { store_out(value, v); });
}

void Feature1A013DSensor::onFeatureReport(int function, const std::vector<Byte>& payload) {
    // Unwanted events leave before any decoding. This test also lets the else branch below stand
    // for eventNotif1 without checking again, so another event would need a change in both places.
    if (function != codec::eventRawXYZ && function != codec::eventNotif1)
        return;
    // A payload too short for three values is dropped without setting an error.
    const auto decoded = codec::decodeTriple(payload);
    if (!decoded)
        return;
    // Either lambda captures this copy by value, so the callback uses nothing that belongs to this
    // call.
    const codec::Triple t = *decoded;
    if (function == codec::eventRawXYZ) {
        Producer<IIFeature1A013DSensor::RawXYZReport>::produce(
            [t](IIFeature1A013DSensor::RawXYZReport* r) {
                r->onRawXYZReport(t.first, t.second, t.third);
            },
            "Feature1A013DSensor::RawXYZReport::onRawXYZReport");
    } else {
        Producer<IIFeature1A013DSensor::Notif1Report>::produce(
            [t](IIFeature1A013DSensor::Notif1Report* r) {
                r->onNotif1(t.first, t.second, t.third);
            },
            "Feature1A013DSensor::Notif1Report::onNotif1");
    }
}

} // namespace devio
