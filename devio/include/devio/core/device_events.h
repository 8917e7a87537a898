#pragma once

#include <vector>

#include "devio/core/byte.h"
#include "devio/core/error_code.h"

namespace devio {

// The events of a device. The device interface itself joins them here as it grows.
class IIDevice {
public:
    // Follows every command: produced only while someone listens.
    class CommandMonitor {
    public:
        virtual void onCommandSent(std::vector<Byte> data) = 0;
        // value: the error's system value, or the software id for SwidConflict.
        virtual void onCommandFailed(ErrorCode code, unsigned value) = 0;
        virtual ~CommandMonitor() = default;
    };

    virtual ~IIDevice() = default;
};

} // namespace devio
