#pragma once

#include <cstdint>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x8320: the state of a headset's audio jacks, two status bytes passed through as
// the device reports them, and the device's notification when they change.
class IIFeature8320JackDetection {
public:
    class Report {
    public:
        // Each value is a byte, 0 to 255.
        virtual void onJackChange(std::int16_t jackStatuses, std::int16_t jackAvailable) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature8320JackDetection() = default;
    [[nodiscard]] virtual bool getJackStatus(std::int16_t* jackStatuses,
                                             std::int16_t* jackAvailable) = 0;
};

class IFeature8320JackDetection : public IIFeature8320JackDetection,
                                  public Producer<IIFeature8320JackDetection::Report> {
public:
    ~IFeature8320JackDetection() override = default;
};

} // namespace devio
