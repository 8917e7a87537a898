#pragma once

#include <cstdint>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x8305: a headset's bass tone level, one byte as the device holds it, and the
// device's change notification.
class IIFeature8305BassTone {
public:
    class Report {
    public:
        virtual void onBassToneChangeEvent(std::uint32_t level) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature8305BassTone() = default;
    [[nodiscard]] virtual bool getBassToneLevel(std::int32_t* level) = 0;
    [[nodiscard]] virtual bool setBassToneLevel(const std::uint8_t& level) = 0;
};

class IFeature8305BassTone : public IIFeature8305BassTone,
                             public Producer<IIFeature8305BassTone::Report> {
public:
    ~IFeature8305BassTone() override = default;
};

} // namespace devio
