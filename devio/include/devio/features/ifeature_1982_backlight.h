#pragma once

#include <array>
#include <cstdint>

#include "devio/core/byte.h"
#include "devio/event/producer.h"

namespace devio {

// Feature 0x1982: a backlight's configuration flags, its information bytes, one parameter
// byte, and its information reports as events. Synchronous only.
class IIFeature1982Backlight {
public:
    // The device's bytes unchanged; the library gives their values no meaning.
    enum BacklightStatus : Byte {};
    enum BacklightEffect : Byte {};

    class Report {
    public:
        virtual void onBacklightInfoEvent(Byte value0, Byte value1, BacklightStatus status,
                                          BacklightEffect effect) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature1982Backlight() = default;
    // Each output may be null; one element per bit, in bit order.
    [[nodiscard]] virtual bool GetBacklightConfig(std::array<bool, 4>* four,
                                                  std::array<bool, 3>* three,
                                                  std::array<bool, 7>* seven) = 0;
    // The four flags that GetBacklightConfig reads back, then a value byte.
    [[nodiscard]] virtual bool SetBacklightConfig(const std::array<bool, 4>& four, Byte value) = 0;
    // Each output may be null.
    [[nodiscard]] virtual bool GetBacklightInfo(Byte* value0, Byte* value1, Byte* status,
                                                Byte* effect) = 0;
    [[nodiscard]] virtual bool SetBacklightParameter(Byte parameter) = 0;
};

class IFeature1982Backlight : public IIFeature1982Backlight,
                              public Producer<IIFeature1982Backlight::Report> {
public:
    ~IFeature1982Backlight() override = default;
};

} // namespace devio
