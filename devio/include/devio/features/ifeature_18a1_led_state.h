#pragma once

#include <array>

namespace devio {

// Feature 0x18A1: thirty on/off flags of the device's LEDs, read and written as one set. The
// feature gives the single flags no meaning. Synchronous only, no events.
class IFeature18A1LEDState {
public:
    struct LEDStateFlags {
        std::array<bool, 30> flag{};
    };

    virtual ~IFeature18A1LEDState() = default;

    // Both read the same layout; a failure leaves `flags` as it was. A null `flags` is
    // skipped.
    [[nodiscard]] virtual bool GetLEDStateInfo(LEDStateFlags* flags) = 0;
    [[nodiscard]] virtual bool GetLEDState(LEDStateFlags* flags) = 0;
    [[nodiscard]] virtual bool SetLEDState(const LEDStateFlags& flags) = 0;
};

} // namespace devio
