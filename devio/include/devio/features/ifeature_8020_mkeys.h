#pragma once

#include <cstdint>
#include <vector>

#include "devio/core/byte.h"
#include "devio/event/producer.h"

namespace devio {

// Feature 0x8020: the M keys of a gaming keyboard (profile keys with lights), their count, the
// light shown, and their reports. Synchronous; outputs may be null.
class IIFeature8020Mkeys {
public:
    class Report {
    public:
        virtual ~Report() = default;
        virtual void onButtonReport(const Byte& state) {}
    };

    virtual ~IIFeature8020Mkeys() = default;
    // Cached: a fixed property of the device.
    [[nodiscard]] virtual bool GetCount(int* count) = 0;
    // Lights M key `selection` (1 to 3), or none (0); any other selection is refused.
    [[nodiscard]] virtual bool SetMkeys(int selection) = 0;
};

class IFeature8020Mkeys : public IIFeature8020Mkeys, public Producer<IIFeature8020Mkeys::Report> {
public:
    ~IFeature8020Mkeys() override = default;
};

} // namespace devio
