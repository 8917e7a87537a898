#pragma once

#include <cstdint>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x8300: a headset's sidetone level and mute statuses, one byte each as the device
// holds them, and the device's change notification.
class IIFeature8300Sidetone {
public:
    class Report {
    public:
        virtual void onSidetoneChangeEvent(std::uint32_t first, std::uint32_t second,
                                           std::uint32_t third) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature8300Sidetone() = default;
    [[nodiscard]] virtual bool getSidetoneLevel(std::int32_t* level) = 0;
    [[nodiscard]] virtual bool setSidetoneLevel(const std::uint8_t& level) = 0;
    [[nodiscard]] virtual bool getSidetoneMute(std::int32_t* statuses) = 0;
    // Sends `first`, then `second`.
    [[nodiscard]] virtual bool setSidetoneMute(std::uint8_t first, std::uint8_t second) = 0;
};

class IFeature8300Sidetone : public IIFeature8300Sidetone,
                             public Producer<IIFeature8300Sidetone::Report> {
public:
    ~IFeature8300Sidetone() override = default;
};

} // namespace devio
