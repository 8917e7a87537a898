#pragma once

#include <cstdint>

#include "devio/runtime/future.h"

namespace devio {

// Feature 0x1300: a device's LEDs counted and described, taken under software control, each
// LED's state read and set, and its non-volatile configuration read and written.
//
// An LED index fits one byte: a negative index or one above 255 is refused with
// Vxl20InvalidArgument and nothing is sent. Null outputs are sent for and not written.
class IFeature1300LEDControl {
public:
    struct LEDInfo {
        std::int32_t index = 0;
        std::int32_t type = 0;
        std::int32_t physicalLEDs = 0;
        std::int32_t capabilities = 0;
        std::int32_t nvCapabilities = 0;
    };

    virtual ~IFeature1300LEDControl() = default;
    virtual bool GetLEDCount(std::int32_t* count) = 0;
    virtual bool GetLEDInfo(std::int32_t index, LEDInfo* info) = 0;
    virtual bool HasSWControl(std::uint8_t* flag) = 0;
    virtual bool SetSWControl(std::int32_t control) = 0;
    virtual bool GetLEDState(std::int32_t index, std::int32_t* state) = 0;
    virtual bool GetLEDStateAdditionalInfo(std::int32_t index, std::int32_t* state,
                                           std::int32_t* stateByte3, std::uint8_t* hasStateValue,
                                           std::int32_t* stateValue) = 0;
    // With noWait the call returns true at once; a failure of the request is logged.
    virtual bool SetLEDState(std::int32_t index, std::int32_t value1, std::int32_t value2,
                             std::int32_t value3, std::int32_t value4, bool noWait) = 0;
    virtual bool GetNvConfig(std::int32_t index, std::int32_t* configuration) = 0;
    virtual bool SetNvConfig(std::int32_t index, std::int32_t configuration) = 0;
    // A newer state for the same LED takes the place of one the device has not been sent.
    virtual future<void> SetLEDState_Async(std::int32_t index, std::int32_t value1,
                                           std::int32_t value2, std::int32_t value3,
                                           std::int32_t value4) = 0;
};

} // namespace devio
