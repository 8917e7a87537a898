#pragma once

#include <cstdint>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x8134: the brake's information byte and its 16-bit maximum load point, read,
// written and notified. Synchronous only; null outputs are not written.
class IIFeature8134BrakeForce {
public:
    class Event {
    public:
        virtual void OnMaxLoadPointChanged(std::uint16_t value) {}
        virtual ~Event() = default;
    };

    virtual ~IIFeature8134BrakeForce() = default;
    [[nodiscard]] virtual bool GetInfo(std::uint8_t* info) = 0;
    [[nodiscard]] virtual bool GetMaxLoadPoint(std::uint16_t* value) = 0;
    [[nodiscard]] virtual bool SetMaxLoadPoint(std::uint16_t value) = 0;
};

class IFeature8134BrakeForce : public IIFeature8134BrakeForce,
                               public Producer<IIFeature8134BrakeForce::Event> {
public:
    ~IFeature8134BrakeForce() override = default;
};

} // namespace devio
