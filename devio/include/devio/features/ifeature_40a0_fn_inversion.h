#pragma once

#include "devio/core/byte.h"

namespace devio {

// Feature 0x40A0, the earliest Fn inversion: one device-wide setting, on or off. No events.
class IFeature40A0FnInversion {
public:
    virtual ~IFeature40A0FnInversion() = default;
    [[nodiscard]] virtual bool GetGlobalFnInversion(bool& enabled) = 0;
    // The byte goes out unchanged: 1 on, 0 off.
    [[nodiscard]] virtual bool SetGlobalFnInversion(Byte enabled) = 0;
};

} // namespace devio
