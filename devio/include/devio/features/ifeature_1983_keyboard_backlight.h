#pragma once

#include <cstdint>

#include "devio/core/byte.h"
#include "devio/event/producer.h"

namespace devio {

// Feature 0x1983: a keyboard backlight's four flag bits, its configuration (a 16-bit value
// and four flags), its information bytes, and its changes as events. Synchronous only.
class IIFeature1983KeyboardBacklight {
public:
    // The device's byte unchanged; the library gives its values no meaning.
    enum BacklightStatus : Byte {};

    class Report {
    public:
        virtual void onBacklightEventChange(Byte value0, Byte value1, BacklightStatus status) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature1983KeyboardBacklight() = default;
    // Every output may be null.
    [[nodiscard]] virtual bool GetBacklightFlags(bool* flag0, bool* flag1, bool* flag2,
                                                 bool* flag3) = 0;
    [[nodiscard]] virtual bool GetBacklightConfig(std::uint16_t* value, bool* flag0, bool* flag1,
                                                  bool* flag2, bool* flag3) = 0;
    [[nodiscard]] virtual bool SetBacklightConfig(std::uint16_t value, bool flag0, bool flag1,
                                                  bool flag2, bool flag3) = 0;
    [[nodiscard]] virtual bool GetBacklightInfo(Byte* value0, Byte* value1, Byte* status) = 0;
};

class IFeature1983KeyboardBacklight : public IIFeature1983KeyboardBacklight,
                                      public Producer<IIFeature1983KeyboardBacklight::Report> {
public:
    ~IFeature1983KeyboardBacklight() override = default;
};

} // namespace devio
