#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/event/producer.h"
#include "devio/runtime/future.h"

namespace devio {

// Feature 0x1000: the battery as a discharge level, the next level and a status, and the
// battery's capabilities; the device announces changes with an event.
class IIFeature1000BatteryUnifiedLevelStatus {
public:
    class Report {
    public:
        // Each value holds one unsigned byte (0-255).
        virtual void onBatteryLevelStatus(std::int16_t dischargeLevel,
                                          std::int16_t dischargeNextLevel, std::int16_t status) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature1000BatteryUnifiedLevelStatus() = default;
    // Every output may be null. Never answered from the response cache.
    virtual bool GetBatteryLevelStatus(std::int16_t* dischargeLevel,
                                       std::int16_t* dischargeNextLevel, std::int16_t* status) = 0;
    // May be answered from the response cache.
    virtual bool GetBatteryCapability(std::int16_t* numberOfLevels, std::int16_t* flags,
                                      std::int32_t* nominalBatteryLife,
                                      std::int32_t* batteryCriticalLevel) = 0;
};

class IFeature1000BatteryUnifiedLevelStatus
    : public IIFeature1000BatteryUnifiedLevelStatus,
      public Producer<IIFeature1000BatteryUnifiedLevelStatus::Report> {
public:
    ~IFeature1000BatteryUnifiedLevelStatus() override = default;
};

} // namespace devio
