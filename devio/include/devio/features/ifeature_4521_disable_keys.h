#pragma once

#include <cstdint>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x4521: up to five particular keys of a keyboard turned off by the host, and another
// program's change of them as an event. Keys are listed from key4 down to key0, key n being
// bit n of the device's mask. Synchronous only.
class IIFeature4521DisableKeys {
public:
    class SettingChange {
    public:
        virtual void onSettingChange(std::uint32_t swid, bool key4, bool key3, bool key2, bool key1,
                                     bool key0) {}
        virtual ~SettingChange() = default;
    };

    virtual ~IIFeature4521DisableKeys() = default;
    // True for a key the device can disable; the outputs are written only on success.
    [[nodiscard]] virtual bool GetCapabilities(bool& key4, bool& key3, bool& key2, bool& key1,
                                               bool& key0) = 0;
    // True for a key disabled now; the outputs are written only on success.
    [[nodiscard]] virtual bool GetDisabledKeys(bool& key4, bool& key3, bool& key2, bool& key1,
                                               bool& key0) = 0;
    // True to disable that key.
    [[nodiscard]] virtual bool SetDisabledKeys(const bool& key4, const bool& key3, const bool& key2,
                                               const bool& key1, const bool& key0) = 0;
};

class IFeature4521DisableKeys : public IIFeature4521DisableKeys,
                                public Producer<IIFeature4521DisableKeys::SettingChange> {
public:
    ~IFeature4521DisableKeys() override = default;
};

} // namespace devio
