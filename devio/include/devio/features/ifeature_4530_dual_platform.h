#pragma once

#include <cstdint>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x4530: the one platform number (the kind of host system) a device is set for, read,
// set, and told when the device changes it. The numbering is the device's.
class IIFeature4530DualPlatform {
public:
    class Report {
    public:
        // The new platform number, 0 to 255.
        virtual void onPlatformChangeEvent(std::int16_t platform) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature4530DualPlatform() = default;
    // The output may be null.
    [[nodiscard]] virtual bool GetPlatform(std::uint16_t* platform) = 0;
    // Only the low byte goes out.
    [[nodiscard]] virtual bool SetPlatform(std::uint16_t platform) = 0;
};

class IFeature4530DualPlatform : public IIFeature4530DualPlatform,
                                 public Producer<IIFeature4530DualPlatform::Report> {
public:
    ~IFeature4530DualPlatform() override = default;
};

} // namespace devio
