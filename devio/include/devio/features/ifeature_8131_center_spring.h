#pragma once

#include <cstdint>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x8131: the center spring, one 16-bit setting read, written and notified.
class IIFeature8131CenterSpring {
public:
    class Event {
    public:
        virtual void onCenterSpringUpdated(unsigned short value) {}
        virtual ~Event() = default;
    };

    virtual ~IIFeature8131CenterSpring() = default;
    // With a null output the request is still made.
    [[nodiscard]] virtual bool GetCenterSpring(std::int16_t* value) = 0;
    // The low 16 bits of `value` are sent.
    [[nodiscard]] virtual bool SetCenterSpring(int value) = 0;
};

class IFeature8131CenterSpring : public IIFeature8131CenterSpring,
                                 public Producer<IIFeature8131CenterSpring::Event> {
public:
    ~IFeature8131CenterSpring() override = default;
};

} // namespace devio
