#pragma once

#include "devio/core/byte.h"

namespace devio {

// Feature 0x2230: angle snapping on or off. No events. Synchronous only.
class IFeature2230AngleSnapping {
public:
    virtual ~IFeature2230AngleSnapping() = default;
    // `enabled` is left as it was on failure.
    [[nodiscard]] virtual bool GetAngleSnapping(bool& enabled) = 0;
    // The caller's byte goes out unchanged (1 on, 0 off); the device decides what others mean.
    [[nodiscard]] virtual bool SetAngleSnapping(Byte enabled) = 0;
};

} // namespace devio
