#pragma once

#include <cstdint>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x1981: a keyboard backlight's duration, and the device's backlight changes as
// events. Synchronous only.
class IIFeature1981KeyboardBacklight {
public:
    class Report {
    public:
        // Payload bytes 0, 1 and 2 of the event, each 0-255.
        virtual void onBacklightChangeEvent(short value0, short value1, short value2) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature1981KeyboardBacklight() = default;
    // `duration` may be null.
    [[nodiscard]] virtual bool GetBacklightDuration(std::uint16_t* duration) = 0;
    // Only the low 8 bits of `duration` are sent.
    [[nodiscard]] virtual bool SetBacklightDuration(std::uint16_t duration) = 0;
};

class IFeature1981KeyboardBacklight : public IIFeature1981KeyboardBacklight,
                                      public Producer<IIFeature1981KeyboardBacklight::Report> {
public:
    ~IFeature1981KeyboardBacklight() override = default;
};

} // namespace devio
