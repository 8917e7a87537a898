/*
 * Sends the device a reset command without parameters. The method returns nothing, so a failed
 * command shows up as a debug log line and the caller has to carry on without a result.
 */
#include "devio/features/feature_1802_device_reset.h"

#include "devio/log/xlog.h"

namespace devio {

Feature1802DeviceReset::Feature1802DeviceReset(int featureId, Byte featureIndex,
                                               std::shared_ptr<IDevice> device,
                                               ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1802DeviceReset::~Feature1802DeviceReset() = default;

void Feature1802DeviceReset::forceDeviceReset() {
    std::vector<Byte> payload;
    // Success is not logged, and the answer bytes are not read.
    if (!sendFeatureCommand(functionForceDeviceReset, {}, payload, Cached::No))
        xlog_print("Feature1802DeviceReset", xlog_level_debug,
                   "devio::Feature1802DeviceReset::forceDeviceReset",
                   "Feature1802DeviceReset::forceDeviceReset failed");
}

} // namespace devio
