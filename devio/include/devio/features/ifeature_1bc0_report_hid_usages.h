#pragma once

#include <cstdint>
#include <vector>

#include "devio/core/byte.h"
#include "devio/event/producer.h"

namespace devio {

// Feature 0x1BC0: HID usages between host and device; the host sends a page with its usages,
// the device reports them as events. Synchronous only.
class IIFeature1BC0ReportHIDUsages {
public:
    struct UsagePackage {
        std::uint32_t page = 0;           // its low 16 bits travel
        std::vector<unsigned int> usages; // the low 16 bits of each travel
    };

    class Report {
    public:
        virtual void OnUsageEvent(const UsagePackage& package) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature1BC0ReportHIDUsages() = default;
    // Sends nothing.
    [[nodiscard]] virtual bool NoOp() = 0;
    // In chunks of up to six usages, each of at least two: fewer than two usages give false
    // and leave the last error alone; a package whose last chunk would hold one usage is
    // refused with Vxl20InvalidArgument. Either way nothing is sent.
    [[nodiscard]] virtual bool SendUsagePackage(Byte byte0, UsagePackage package) = 0;
    [[nodiscard]] virtual bool SendFunction2() = 0;
};

class IFeature1BC0ReportHIDUsages : public IIFeature1BC0ReportHIDUsages,
                                    public Producer<IIFeature1BC0ReportHIDUsages::Report> {
public:
    ~IFeature1BC0ReportHIDUsages() override = default;
};

} // namespace devio
