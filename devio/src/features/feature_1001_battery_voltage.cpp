/*
 * Turns battery queries into device commands and device events into listener calls. A query hands
 * get_decoded a decoder and a callback that fills the caller's struct, while an event enters
 * through onFeatureReport, is decoded and goes out through Producer. Both paths share one
 * field-by-field copy from the codec's struct to the public one.
 */
#include "devio/features/feature_1001_battery_voltage.h"

#include "devio/features/battery_voltage_codec.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
namespace codec = battery_voltage;

// Leaves to.reported alone: onFeatureReport sets it for events, and after GetBatteryInfo it still
// holds what the caller put there.
void battery_voltage_store(const codec::Info& from, IIFeature1001BatteryVoltage::BatteryInfo& to) {
    to.voltage = from.voltage;
    to.statusBit7 = from.statusBit7;
    to.statusBit4 = from.statusBit4;
    to.statusBit3 = from.statusBit3;
    to.statusLowBits = from.statusLowBits;
}
} // namespace

Feature1001BatteryVoltage::Feature1001BatteryVoltage(int featureId, Byte featureIndex,
                                                     std::shared_ptr<IDevice> device,
                                                     ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1001BatteryVoltage::~Feature1001BatteryVoltage() = default;

bool Feature1001BatteryVoltage::GetBatteryInfo(BatteryInfo* info) {
    return get_decoded(codec::functionGetBatteryInfo, {}, Cached::No, codec::decodeInfo,
                       [info](const codec::Info& decoded) {
                           // A null info is accepted: the query is still made and its outcome
                           // returned.
                           if (info)
                               battery_voltage_store(decoded, *info);
                       });
}

bool Feature1001BatteryVoltage::SendFunction1() {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionSendFunction1, {}, payload, Cached::No))
        return false;
    // The answer's bytes are not handed to the caller; their number alone decides between success
    // and CommandResponseTooShort.
    if (payload.size() < codec::function1Length) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    return true;
}

void Feature1001BatteryVoltage::onFeatureReport(int function, const std::vector<Byte>& payload) {
    const auto decoded = codec::decodeInfoEvent(function, payload);
    if (!decoded)
        return;
    BatteryInfo info;
    info.reported = true;
    battery_voltage_store(*decoded, info);
    // The lambda holds its own copy of info, so it does not depend on this stack frame.
    Producer<IIFeature1001BatteryVoltage::Report>::produce(
        [info](IIFeature1001BatteryVoltage::Report* r) { r->OnBatteryInfoChange(info); },
        "IFeature1001BatteryVoltage::Report::OnBatteryInfoChange");
}

} // namespace devio
