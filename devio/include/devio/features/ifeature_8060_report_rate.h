#pragma once

#include <cstdint>

namespace devio {

// Feature 0x8060: the interval, 1 to 8 ms, at which a gaming device sends its input reports.
// Synchronous and uncached.
class IFeature8060ReportRate {
public:
    virtual ~IFeature8060ReportRate() = default;
    // Byte 0 of the answer, any value; false for a null `info`.
    [[nodiscard]] virtual bool GetReportRateInfo(std::uint8_t* info) = 0;
    // False for a null `rate` and for an interval outside 1 to 8 (`rate` then unchanged).
    [[nodiscard]] virtual bool GetReportRate(std::uint8_t* rate) = 0;
    // The low 8 bits of `rate` are checked and sent.
    [[nodiscard]] virtual bool SetReportRate(unsigned rate) = 0;
};

} // namespace devio
