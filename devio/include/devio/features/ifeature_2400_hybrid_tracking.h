#pragma once

#include <cstdint>
#include <vector>

#include "devio/core/byte.h"
#include "devio/event/producer.h"

namespace devio {

namespace HybridReporting {

// A decoded state report; the names are positional, after the report byte each comes from.
struct SpeedInfo {
    std::uint16_t byte0 = 0;
    std::int32_t signed1 = 0;
    std::int32_t signed3 = 0;
    std::int32_t signed5 = 0;
    std::int32_t signed7 = 0;
    std::uint16_t word9 = 0;
    std::uint16_t word11 = 0;
    std::uint32_t word14 = 0;
};

} // namespace HybridReporting

// Feature 0x2400: the hybrid tracking engine on or off, its reporting mode, and its state and
// raw data reports as events. Synchronous only.
class IIFeature2400HybridTracking {
public:
    class Report {
    public:
        // Every parameter byte of a raw data report, as received.
        virtual void onHybridRawData(const std::vector<Byte>& data) {}
        virtual void onHybridStateChange(const HybridReporting::SpeedInfo& info) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature2400HybridTracking() = default;
    [[nodiscard]] virtual bool IsHybridEngineEnabled(bool& enabled) = 0;
    // The caller's byte goes out unchanged (1 on, 0 off).
    [[nodiscard]] virtual bool EnableHybridEngine(Byte enabled) = 0;
    // 0, 1 or 255; any other mode from the device fails, the output unchanged.
    [[nodiscard]] virtual bool GetHybridReportingMode(std::int32_t& reportingModeValue) = 0;
    // The low 8 bits are sent.
    [[nodiscard]] virtual bool SetHybridReportingMode(std::int32_t reportingModeValue) = 0;
};

class IFeature2400HybridTracking : public IIFeature2400HybridTracking,
                                   public Producer<IIFeature2400HybridTracking::Report> {
public:
    ~IFeature2400HybridTracking() override = default;
};

} // namespace devio
