#pragma once

#include <cstdint>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x8136: a racing wheel's torque limit (no unit or range of the feature's own), one
// information byte, and the notification of a changed limit.
class IIFeature8136TorqueLimit {
public:
    class Event {
    public:
        virtual void onTorqueLimitUpdated(std::uint16_t limit) {}
        virtual ~Event() = default;
    };

    virtual ~IIFeature8136TorqueLimit() = default;
    // Each output may be null; the request is made all the same.
    [[nodiscard]] virtual bool GetInfo(std::uint8_t* info) = 0;
    [[nodiscard]] virtual bool GetTorqueLimit(std::uint16_t* limit) = 0;
    [[nodiscard]] virtual bool SetTorqueLimit(std::uint16_t limit) = 0;
};

class IFeature8136TorqueLimit : public IIFeature8136TorqueLimit,
                                public Producer<IIFeature8136TorqueLimit::Event> {
public:
    ~IFeature8136TorqueLimit() override = default;
};

} // namespace devio
