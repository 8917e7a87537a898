#pragma once

#include <cstdint>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x8133: the global damping, one 16-bit setting read, written and notified.
class IIFeature8133GlobalDamping {
public:
    class Event {
    public:
        virtual void OnGlobalDampingUpdated(unsigned short value) {}
        virtual ~Event() = default;
    };

    virtual ~IIFeature8133GlobalDamping() = default;
    [[nodiscard]] virtual bool GetGlobalDamping(std::int16_t& value) = 0;
    // The low 16 bits of `value` are sent.
    [[nodiscard]] virtual bool SetGlobalDamping(int value) = 0;
};

class IFeature8133GlobalDamping : public IIFeature8133GlobalDamping,
                                  public Producer<IIFeature8133GlobalDamping::Event> {
public:
    ~IFeature8133GlobalDamping() override = default;
};

} // namespace devio
