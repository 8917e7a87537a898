#pragma once

#include <cstdint>

namespace devio {

// Feature 0x2205: one pointer scaling value. No events. Synchronous only.
class IFeature2205PointerMotionScaling {
public:
    virtual ~IFeature2205PointerMotionScaling() = default;
    // `currentScalingValue` (0-65535) may be null.
    [[nodiscard]] virtual bool GetPointerScalingValue(std::int32_t* currentScalingValue) = 0;
    // Marks the device configured first.
    [[nodiscard]] virtual bool SetPointerScalingValue(std::uint16_t currentScalingValue) = 0;
};

} // namespace devio
