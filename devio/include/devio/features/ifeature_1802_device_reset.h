#pragma once

namespace devio {

// Feature 0x1802: asks the device to reset itself.
class IFeature1802DeviceReset {
public:
    virtual ~IFeature1802DeviceReset() = default;
    // A failure is logged and left as the thread's last error.
    virtual void forceDeviceReset() = 0;
};

} // namespace devio
