#pragma once

#include <cstdint>

#include "devio/core/byte.h"
#include "devio/event/producer.h"

namespace devio {

// Feature 0x40A2: a keyboard's global Fn inversion with its default, and another program's
// change of it as an event. Synchronous only.
class IIFeature40A2FnInversion {
public:
    class SettingChange {
    public:
        // `swid` is the software id of the program that changed the setting.
        virtual void onSettingChange(std::uint32_t swid, bool enabled) {}
        virtual ~SettingChange() = default;
    };

    virtual ~IIFeature40A2FnInversion() = default;
    // Each output may be null.
    [[nodiscard]] virtual bool GetGlobalFnInversion(bool* enabled, bool* defaultEnabled) = 0;
    // The byte goes out unchanged: 1 on, 0 off.
    [[nodiscard]] virtual bool SetGlobalFnInversion(Byte enabled) = 0;
};

class IFeature40A2FnInversion : public IIFeature40A2FnInversion,
                                public Producer<IIFeature40A2FnInversion::SettingChange> {
public:
    ~IFeature40A2FnInversion() override = default;
};

} // namespace devio
