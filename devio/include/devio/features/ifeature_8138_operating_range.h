#pragma once

#include <cstdint>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x8138: a racing wheel's operating range, bounded by the minimum and maximum the
// device reports, and its change notification.
class IIFeature8138OperatingRange {
public:
    class Event {
    public:
        virtual void operatingRangeUpdated(std::uint16_t range) {}
        virtual ~Event() = default;
    };

    virtual ~IIFeature8138OperatingRange() = default;
    // Each output may be null; the request is made all the same.
    [[nodiscard]] virtual bool GetInfo(std::uint16_t* minimum, std::uint16_t* maximum,
                                       std::uint16_t* thirdValue) = 0;
    [[nodiscard]] virtual bool GetOperatingRange(std::uint16_t* value) = 0;
    // Asks for the bounds first and sends only a range within them (both included).
    [[nodiscard]] virtual bool SetOperatingRange(std::uint16_t value) = 0;
};

class IFeature8138OperatingRange : public IIFeature8138OperatingRange,
                                   public Producer<IIFeature8138OperatingRange::Event> {
public:
    ~IFeature8138OperatingRange() override = default;
};

} // namespace devio
