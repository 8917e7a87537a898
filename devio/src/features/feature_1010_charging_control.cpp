#include "devio/features/feature_1010_charging_control.h"

#include "devio/features/charging_control_codec.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
namespace codec = charging_control;
} // namespace

Feature1010ChargingControl::Feature1010ChargingControl(int featureId, Byte featureIndex,
                                                       std::shared_ptr<IDevice> device,
                                                       ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1010ChargingControl::~Feature1010ChargingControl() = default;

bool Feature1010ChargingControl::GetChargingControl(std::uint8_t* control) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetChargingControl, {}, payload, Cached::No))
        return false;
    const auto decoded = codec::decodeGet(payload);
    if (!decoded) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    if (control)
        *control = *decoded;
    return true;
}

bool Feature1010ChargingControl::SetChargingControl(std::int32_t control) {
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetChargingControl, codec::encodeSet(control), payload,
                              Cached::No);
}

} // namespace devio
