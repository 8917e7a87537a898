#include "devio/features/feature_1a00_presenter_control.h"

#include "devio/features/presenter_control_codec.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {

namespace codec = presenter_control;

template <class T>
void presenter_store(T* to, T value) {
    if (to)
        *to = value;
}

} // namespace

Feature1A00PresenterControl::Feature1A00PresenterControl(int featureId, Byte featureIndex,
                                                         std::shared_ptr<IDevice> device,
                                                         ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1A00PresenterControl::~Feature1A00PresenterControl() = default;

bool Feature1A00PresenterControl::GetValue(std::uint16_t* value) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetValue, {0x00}, payload, Cached::No))
        return false;
    const auto decoded = codec::decodeValue(payload);
    if (!decoded) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    presenter_store(value, *decoded);
    return true;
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
    return sendFeatureCommand(codec::functionSetParameters,
                              codec::encodeParameters({a, b, c, d, e, f, g, h, i}), payload,
                              Cached::No);
}

bool Feature1A00PresenterControl::GetParameters(std::uint8_t* b, std::uint16_t* c, std::uint8_t* d,
                                                std::uint16_t* e, std::uint8_t* f, std::uint8_t* g,
                                                std::uint8_t* h, std::uint8_t* i) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetParameters, {0x00}, payload, Cached::No))
        return false;
    const auto decoded = codec::decodeParameters(payload);
    if (!decoded) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    presenter_store(b, decoded->b);
    presenter_store(c, decoded->c);
    presenter_store(d, decoded->d);
    presenter_store(e, decoded->e);
    presenter_store(f, decoded->f);
    presenter_store(g, decoded->g);
    presenter_store(h, decoded->h);
    if (decoded->i)
        presenter_store(i, *decoded->i);
    return true;
}

} // namespace devio
