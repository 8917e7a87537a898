#include "devio/features/feature_1982_backlight.h"

#include "devio/features/backlight_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature1982Backlight";
namespace codec = backlight_1982;
} // namespace

Feature1982Backlight::Feature1982Backlight(int featureId, Byte featureIndex,
                                           std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1982Backlight::~Feature1982Backlight() = default;

bool Feature1982Backlight::GetBacklightConfig(std::array<bool, 4>* four, std::array<bool, 3>* three,
                                              std::array<bool, 7>* seven) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetBacklightConfig, {}, payload, Cached::No))
        return false;
    const auto decoded = codec::decodeConfig(payload);
    if (!decoded) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    if (four)
        *four = decoded->four;
    if (three)
        *three = decoded->three;
    if (seven)
        *seven = decoded->seven;
    return true;
}

bool Feature1982Backlight::SetBacklightConfig(const std::array<bool, 4>& four, Byte value) {
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetBacklightConfig, codec::encodeConfig(four, value),
                              payload, Cached::No);
}

bool Feature1982Backlight::GetBacklightInfo(Byte* value0, Byte* value1, Byte* status,
                                            Byte* effect) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetBacklightInfo, {}, payload, Cached::No))
        return false;
    const auto decoded = codec::decodeInfo(payload);
    if (!decoded) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    if (value0)
        *value0 = decoded->value0;
    if (value1)
        *value1 = decoded->value1;
    if (status)
        *status = decoded->status;
    if (effect)
        *effect = decoded->effect;
    return true;
}

bool Feature1982Backlight::SetBacklightParameter(Byte parameter) {
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetBacklightParameter, {parameter}, payload,
                              Cached::No);
}

void Feature1982Backlight::onFeatureReport(int function, const std::vector<Byte>& payload) {
    const auto decoded = codec::decodeInfo(payload);
    if (!decoded) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return;
    }
    if (function != 0) {
        xlog_print(k_tag, xlog_level_error, "devio::Feature1982Backlight::onFeatureReport",
                   "Received unsupported event_id = %d", function);
        return;
    }
    const codec::Info v = *decoded;
    Producer<IIFeature1982Backlight::Report>::produce(
        [v](IIFeature1982Backlight::Report* r) {
            r->onBacklightInfoEvent(v.value0, v.value1,
                                    static_cast<IIFeature1982Backlight::BacklightStatus>(v.status),
                                    static_cast<IIFeature1982Backlight::BacklightEffect>(v.effect));
        },
        "Feature1982Backlight::Report::onBacklightInfoEvent");
}

} // namespace devio
