#pragma once

#include <cstdint>
#include <vector>

namespace devio {

// Feature 0x4522: keys disabled by their HID usage. It carries a maximum count, lists of
// usages sent with two functions, and one command without parameters; what functions 1 to 3
// do to the device's keys is the device's. No events.
class IFeature4522DKU {
public:
    virtual ~IFeature4522DKU() = default;

    // The output may be null.
    [[nodiscard]] virtual bool GetMaxUsageCount(std::int32_t* maxCount) = 0;
    // Function 1 once per chunk of at most 15 usages. A usage travels as one byte and 0 ends
    // the device's list, so a list holding 0 or a usage above 0xFF is refused with
    // Vxl20InvalidArgument before anything is sent.
    [[nodiscard]] virtual bool SendUsagesInChunks(const std::vector<std::uint32_t>& usages) = 0;
    // The device's maximum count (function 0), then function 2 with at most that many of the
    // usages; the rest are dropped. Refused as SendUsagesInChunks refuses, before function 0.
    [[nodiscard]] virtual bool SendUsagesUpToMax(const std::vector<std::uint32_t>& usages) = 0;
    [[nodiscard]] virtual bool RunCommand3() = 0;
};

} // namespace devio
