#pragma once

#include <cstdint>
#include <vector>

namespace devio {

// Feature 0x2201: the dpi of a device's sensors: their number, a sensor's dpi list and step,
// its current and default dpi, and setting a dpi (with a dpi level from feature version 2
// on). No events. Synchronous only; a sensor index goes out as one byte.
class IFeature2201AdjustableDPI {
public:
    virtual ~IFeature2201AdjustableDPI() = default;
    // Answered from the device's response cache after the first time.
    [[nodiscard]] virtual bool GetSensorCount(std::int32_t& sensorCount) = 0;
    // Clears `dpiList` and `step` first. A list without a 0x0000 end that runs to a lone
    // last byte fails with CommandResponseInvalid and keeps what was read. Cached.
    [[nodiscard]] virtual bool GetSensorDPIList(std::vector<std::uint16_t>& dpiList,
                                                std::int32_t& step, std::int32_t index) = 0;
    // Always asks the device.
    [[nodiscard]] virtual bool GetSensorDPI(std::uint16_t& dpi, std::int32_t index) = 0;
    // Cached; bytes the device did not send read as 0.
    [[nodiscard]] virtual bool GetDefaultDPI(std::uint16_t& defaultDpi, std::int32_t index) = 0;
    // An index outside 0-255 is refused with Vxl20InvalidArgument, nothing sent. The low
    // byte of `dpiLevel` is sent from version 2 on.
    [[nodiscard]] virtual bool SetSensorDPI(std::uint16_t dpi, std::int32_t index,
                                            std::int32_t dpiLevel) = 0;
    // `dpi` clamped into the first and last value of the sensor's list first; an empty list
    // gives no bounds and fails with CommandResponseInvalid, nothing set.
    [[nodiscard]] virtual bool SetSensorDPIInRange(std::uint16_t dpi, std::int32_t index,
                                                   std::int32_t dpiLevel) = 0;
};

} // namespace devio
