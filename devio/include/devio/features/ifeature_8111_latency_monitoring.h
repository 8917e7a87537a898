#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "devio/core/byte.h"
#include "devio/event/producer.h"

namespace devio {

// Feature 0x8111: latency monitoring of a gaming device. The host reads a three-byte state,
// configures monitoring (on or off, a second value and up to six increasing thresholds of one
// byte each) and hears the device's latency reports. Synchronous and uncached.
class IIFeature8111LatencyMonitoring {
public:
    struct LatencyMonitoringState {
        std::array<Byte, 3> bytes{};
    };
    // Eight 16-bit values in the order of the report.
    struct LatencyEventInfo {
        std::array<std::uint16_t, 8> values{};
    };

    class Report {
    public:
        virtual ~Report() = default;
        virtual void onLatencyEvent(const LatencyEventInfo& info) {}
    };

    virtual ~IIFeature8111LatencyMonitoring() = default;
    [[nodiscard]] virtual bool GetLatencyMonitoring(LatencyMonitoringState* state) = 0;
    // Enabling takes exactly six thresholds, each list strictly increasing; refused, nothing
    // sent: more than six (WrongSize) and a threshold above 255 (Vxl20InvalidArgument); the
    // other refusals leave the last error as it was.
    [[nodiscard]] virtual bool
    SetLatencyMonitoring(std::uint8_t enable, std::uint8_t second,
                         const std::vector<std::uint32_t>& thresholds) = 0;
};

class IFeature8111LatencyMonitoring : public IIFeature8111LatencyMonitoring,
                                      public Producer<IIFeature8111LatencyMonitoring::Report> {
public:
    ~IFeature8111LatencyMonitoring() override = default;
};

} // namespace devio
