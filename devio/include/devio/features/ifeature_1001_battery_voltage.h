#pragma once

#include <cstdint>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x1001: a battery's voltage with a status byte; the device announces changes with
// an event.
class IIFeature1001BatteryVoltage {
public:
    struct BatteryInfo {
        bool reported = false; // true in every record the event delivers
        std::uint16_t voltage = 0;
        std::uint8_t statusBit7 = 0;
        std::uint8_t statusBit4 = 0;
        std::uint8_t statusBit3 = 0;
        std::uint32_t statusLowBits = 0; // 0-7
    };

    class Report {
    public:
        virtual void OnBatteryInfoChange(const BatteryInfo& info) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature1001BatteryVoltage() = default;
    // Writes every field but reported; a null info is sent for and not written.
    virtual bool GetBatteryInfo(BatteryInfo* info) = 0;
    virtual bool SendFunction1() = 0;
};

class IFeature1001BatteryVoltage : public IIFeature1001BatteryVoltage,
                                   public Producer<IIFeature1001BatteryVoltage::Report> {
public:
    ~IFeature1001BatteryVoltage() override = default;
};

} // namespace devio
