#pragma once

#include "devio/core/byte.h"
#include "devio/event/producer.h"

namespace devio {

// Feature 0x8090: a mode status of four bytes written to the device, two two-byte reads and the
// device's status reports. The bytes pass through unchanged: their meaning is the device's.
// Synchronous and uncached; outputs may be null and are left as they were on failure.
class IIFeature8090ModeStatus {
public:
    class Report {
    public:
        virtual ~Report() = default;
        virtual void onStatusReport(Byte first, Byte second, Byte third, Byte fourth) {}
    };

    virtual ~IIFeature8090ModeStatus() = default;
    [[nodiscard]] virtual bool GetInfo(Byte* first, Byte* second) = 0;
    [[nodiscard]] virtual bool SetModeStatus(Byte first, Byte second, Byte third, Byte fourth) = 0;
    [[nodiscard]] virtual bool GetModeStatus(Byte* first, Byte* second) = 0;
};

class IFeature8090ModeStatus : public IIFeature8090ModeStatus,
                               public Producer<IIFeature8090ModeStatus::Report> {
public:
    ~IFeature8090ModeStatus() override = default;
};

} // namespace devio
