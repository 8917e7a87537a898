/*
 * Reads and writes a presenter's single value and its larger parameter set through
 * presenter_control. Writes send encoded arguments and report only whether the command succeeded.
 * Reads decode the answer and pass the fields on to the caller's pointers. The written and read
 * parameter sets are not mirror images, so a set cannot be rebuilt from a read alone.
 */
#include "devio/features/feature_1a00_presenter_control.h"

#include "devio/features/presenter_control_codec.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {

namespace codec = presenter_control;

} // namespace

Feature1A00PresenterControl::Feature1A00PresenterControl(int featureId, Byte featureIndex,
                                                         std::shared_ptr<IDevice> device,
                                                         ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1A00PresenterControl::~Feature1A00PresenterControl() = default;

bool Feature1A00PresenterControl::GetValue(std::uint16_t* value) {
    // The read carries one zero parameter byte, as GetParameters does, where many other reads send
    // an empty list.
    return get_decoded(codec::functionGetValue, {0x00}, Cached::No, codec::decodeValue,
                       [&](std::uint16_t v) { store_out(value, v); });
}

bool Feature1A00PresenterControl::SetValue(std::uint16_t value, std::uint8_t extra) {
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetValue, codec::encodeValue(value, extra), payload,
                              Cached::No);
}

bool Feature1A00PresenterControl::SetParameters(std::uint8_t a, std::uint8_t b, std::uint16_t c,
                                                std::uint8_t d, std::uint16_t e, std::uint8_t f,
                                                std::uint8_t g, std::uint8_t h, std::uint8_t i) {
    std::vector<Byte> payload;
    // The braces fill the codec's structure by position. Seven of the nine arguments are single
    // bytes, so two swapped neighbours such as g and h would compile and silently change the
    // message.
    return sendFeatureCommand(codec::functionSetParameters,
                              codec::encodeParameters({a, b, c, d, e, f, g, h, i}), payload,
                              Cached::No);
}

// Returns b to i; the first argument of SetParameters, a, has no counterpart here.
bool Feature1A00PresenterControl::GetParameters(std::uint8_t* b, std::uint16_t* c, std::uint8_t* d,
                                                std::uint16_t* e, std::uint8_t* f, std::uint8_t* g,
                                                std::uint8_t* h, std::uint8_t* i) {
    return get_decoded(codec::functionGetParameters, {0x00}, Cached::No, codec::decodeParameters,
                       [&](const codec::ReadParameters& r) {
                           store_out(b, r.b);
                           store_out(c, r.c);
                           store_out(d, r.d);
                           store_out(e, r.e);
                           store_out(f, r.f);
                           store_out(g, r.g);
                           store_out(h, r.h);
                           // This field is optional in the decoded answer. When it is absent the
                           // method can still succeed while the caller's i keeps its old content,
                           // so set it to a known value before the call.
                           if (r.i)
                               store_out(i, *r.i);
                       });
}

} // namespace devio
