#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/event/producer.h"
#include "devio/runtime/future.h"

namespace devio {

// Feature 0x1004: the battery as a state of charge with a coarse level, a charging status and
// an external power status; the device announces changes with an event.
class IIFeature1004UnifiedBattery {
public:
    // The position of the level bit (0-3).
    enum BatteryLevel : std::uint32_t {};
    // As the device sends them; callers give them their meaning.
    enum ChargingStatus : std::uint32_t {};
    enum ExternalPowerStatus : std::uint32_t {};

    class BatteryStatus {
    public:
        virtual void onBatteryStatus(std::uint32_t stateOfCharge, BatteryLevel level,
                                     ChargingStatus charging, ExternalPowerStatus externalPower) {}
        virtual ~BatteryStatus() = default;
    };

    virtual ~IIFeature1004UnifiedBattery() = default;
    // Every output may be null.
    virtual bool GetCapabilities(std::uint8_t* capabilityByte0, std::uint8_t* capabilityByte1) = 0;
    // The level output is left as it was when the answer sets none of its bits.
    virtual bool GetStatus(std::uint32_t* stateOfCharge, BatteryLevel* level,
                           ChargingStatus* charging, ExternalPowerStatus* externalPower) = 0;
    virtual bool ShowBatteryStatus() = 0;
};

class IFeature1004UnifiedBattery : public IIFeature1004UnifiedBattery,
                                   public Producer<IIFeature1004UnifiedBattery::BatteryStatus> {
public:
    ~IFeature1004UnifiedBattery() override = default;
};

} // namespace devio
