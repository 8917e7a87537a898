#pragma once

#include "devio/event/producer.h"

namespace devio {

// Feature 0x2005: the device's button swap mode, one on/off state, and another program's
// setting of it as an event. Synchronous only.
class IIFeature2005ButtonSwapCancel {
public:
    class SettingChange {
    public:
        // Another program (software id `swid`) set the swap mode to `state`.
        virtual void onSettingChange(unsigned int swid, bool state) {}
        virtual ~SettingChange() = default;
    };

    virtual ~IIFeature2005ButtonSwapCancel() = default;
    // `state` may be null.
    [[nodiscard]] virtual bool GetSwapMode(bool* state) = 0;
    // Marks the device configured first; true whatever state the device answers with.
    [[nodiscard]] virtual bool SetSwapMode(bool state) = 0;
};

class IFeature2005ButtonSwapCancel : public IIFeature2005ButtonSwapCancel,
                                     public Producer<IIFeature2005ButtonSwapCancel::SettingChange> {
public:
    ~IFeature2005ButtonSwapCancel() override = default;
};

} // namespace devio
