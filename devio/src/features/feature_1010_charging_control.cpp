/*
 * Reads and writes one charging control value on the device, with Cached::No in both directions.
 * The getter lets get_decoded decode the answer and store it for the caller, while the setter has
 * the codec build the parameters and reports whether the command succeeded.
 */
#include "devio/features/feature_1010_charging_control.h"

#include "devio/features/charging_control_codec.h"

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
    return get_decoded(codec::functionGetChargingControl, {}, Cached::No, codec::decodeGet,
                       [control](std::uint8_t decoded) { store_out(control, decoded); });
}

// The value is not checked here; how the 32-bit number becomes parameter bytes is left to
// codec::setParams.
bool Feature1010ChargingControl::SetChargingControl(std::int32_t control) {
    // Required by the call but not read afterwards, so a true result does not confirm which value
    // the device took up.
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetChargingControl, codec::setParams(control), payload,
                              Cached::No);
}

} // namespace devio
