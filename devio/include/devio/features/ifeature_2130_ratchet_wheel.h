#pragma once

#include <cstdint>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x2130: the ratchet wheel's mode (`divert`), its movement reports and another
// program's set of the mode as events. Synchronous only.
class IIFeature2130RatchetWheel {
public:
    class Report {
    public:
        virtual void onWheelMovement(int signed0, int signed1) {}
        // Another program (software id `swid`) set the mode.
        virtual void onModeChanged(std::uint32_t swid, std::uint16_t divert) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature2130RatchetWheel() = default;
    // `divert` may be null.
    [[nodiscard]] virtual bool GetWheelMode(std::uint16_t* divert) = 0;
    // Marks the device configured first; only the low 8 bits of `divert` are sent.
    [[nodiscard]] virtual bool SetWheelMode(std::uint16_t divert) = 0;
};

class IFeature2130RatchetWheel : public IIFeature2130RatchetWheel,
                                 public Producer<IIFeature2130RatchetWheel::Report> {
public:
    ~IFeature2130RatchetWheel() override = default;
};

} // namespace devio
