#pragma once

#include <cstdint>

namespace devio {

// Feature 0x1010: one control byte of a device's charging, read and written.
class IFeature1010ChargingControl {
public:
    virtual ~IFeature1010ChargingControl() = default;
    // A null control is sent for and not written.
    virtual bool GetChargingControl(std::uint8_t* control) = 0;
    // Sends the low 8 bits; true when the device answered, whatever it answered.
    virtual bool SetChargingControl(std::int32_t control) = 0;
};

} // namespace devio
