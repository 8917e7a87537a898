#pragma once

#include <cstdint>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x1F20: analogue-to-digital measurements, read on request or reported when they
// change, and four functions with byte-sized values, of which functions 3 and 4 exist from
// version 4 of the feature on. Synchronous only; a false result on a short answer sets no
// last error.
class IIFeature1F20ADCMeasurement {
public:
    struct DeviceState {
        std::uint16_t measurementValue = 0;
        bool flagBit1 = false;
        bool flagBit0 = false;
        bool flagBit2 = false;
        bool flagBit3 = false;
    };

    class Report {
    public:
        virtual void onStatusChange(const DeviceState& state) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature1F20ADCMeasurement() = default;
    // An index above 15 is refused without a request.
    [[nodiscard]] virtual bool GetDeviceState(DeviceState& state, std::uint8_t index) = 0;
    [[nodiscard]] virtual bool GetFunction1Value(std::uint8_t& value) = 0;
    // Only the low 8 bits of `value` are sent.
    [[nodiscard]] virtual bool SetFunction2Value(std::uint32_t value) = 0;
    // Refused without a request below version 4, or while the version cannot be learnt.
    // `flag` is written only when bit 0 of the number is set.
    [[nodiscard]] virtual bool GetFunction3Value(std::int32_t& number, bool& flag) = 0;
    // As GetFunction3Value; a `kind` other than 1 is refused without a request.
    [[nodiscard]] virtual bool SetFunction4Value(std::int32_t kind, std::uint8_t value) = 0;
};

class IFeature1F20ADCMeasurement : public IIFeature1F20ADCMeasurement,
                                   public Producer<IIFeature1F20ADCMeasurement::Report> {
public:
    ~IFeature1F20ADCMeasurement() override = default;
};

} // namespace devio
