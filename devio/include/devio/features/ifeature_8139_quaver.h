#pragma once

#include <cstdint>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x8139: the two gains of a racing wheel's Quaver force feedback, KF and QV, as the
// device holds them (no unit or range of the feature's own), and their change notifications.
class IIFeature8139Quaver {
public:
    class Event {
    public:
        virtual void onGainKFUpdated(std::uint16_t gain) {}
        virtual void onGainQVUpdated(std::uint16_t gain) {}
        virtual ~Event() = default;
    };

    virtual ~IIFeature8139Quaver() = default;
    [[nodiscard]] virtual bool GetGainKF(std::uint16_t* value) = 0;
    [[nodiscard]] virtual bool SetGainKF(std::uint16_t value) = 0;
    [[nodiscard]] virtual bool GetGainQV(std::uint16_t* value) = 0;
    [[nodiscard]] virtual bool SetGainQV(std::uint16_t value) = 0;
};

class IFeature8139Quaver : public IIFeature8139Quaver, public Producer<IIFeature8139Quaver::Event> {
public:
    ~IFeature8139Quaver() override = default;
};

} // namespace devio
