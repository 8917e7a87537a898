#pragma once

#include "devio/event/producer.h"

namespace devio {

// Feature 0x80D0: whether a pedal device's pedals are combined, read, set and reported.
class IIFeature80D0CombinedPedals {
public:
    class Event {
    public:
        virtual ~Event() = default;
        virtual void onCombinedPedalsChanged(bool combined) {}
    };

    virtual ~IIFeature80D0CombinedPedals() = default;
    // The setting itself: false when off and when the read failed (the thread's last error
    // then tells why).
    virtual bool IsCombinedPedals() = 0;
    // Reports nothing; a failed request leaves its error as the thread's last error.
    virtual void SetCombinedPedals(bool combined) = 0;
};

class IFeature80D0CombinedPedals : public IIFeature80D0CombinedPedals,
                                   public Producer<IIFeature80D0CombinedPedals::Event> {
public:
    ~IFeature80D0CombinedPedals() override = default;
};

} // namespace devio
