#pragma once

#include <cstdint>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x8040: a device's brightness as one 16-bit level, read, set and reported when it
// changes on the device. Synchronous and uncached; outputs may be null.
class IIFeature8040BrightnessControl {
public:
    struct Info {
        std::uint16_t first = 0;
        std::uint8_t second = 0;
        std::uint16_t third = 0;
    };

    class Report {
    public:
        virtual ~Report() = default;
        virtual void onBrightnessChanged(std::uint16_t level) {}
    };

    virtual ~IIFeature8040BrightnessControl() = default;
    [[nodiscard]] virtual bool GetInfo(Info* info) = 0;
    [[nodiscard]] virtual bool GetBrightness(std::uint16_t* level) = 0;
    // The low 16 bits of `level` are sent.
    [[nodiscard]] virtual bool SetBrightness(int level) = 0;
};

class IFeature8040BrightnessControl : public IIFeature8040BrightnessControl,
                                      public Producer<IIFeature8040BrightnessControl::Report> {
public:
    ~IFeature8040BrightnessControl() override = default;
};

} // namespace devio
