#pragma once

#include <cstdint>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x0009: the sub-devices of a device, as a count with two flags, a flags byte per
// sub-device, and a notification when one changes. The bits are passed on without meaning.
class IIFeature0009Subdevices {
public:
    // Bits 4 to 7 of the byte that carries them; bits 0 to 3 are not used.
    struct SubdeviceFlags {
        bool bit4 = false;
        bool bit5 = false;
        bool bit6 = false;
        bool bit7 = false;
    };
    // Bits 6 and 7 of the count answer's second byte.
    struct CountFlags {
        bool bit6 = false;
        bool bit7 = false;
    };

    class Event {
    public:
        // index is the device's byte, 0 to 255.
        virtual void SubDeviceChanged(int index, SubdeviceFlags flags) {}
        virtual ~Event() = default;
    };

    virtual ~IIFeature0009Subdevices() = default;
    // These block until the device answers. A short answer is false without an error code of
    // its own; a failed request leaves the request's error. Null outputs are skipped.
    [[nodiscard]] virtual bool GetCount(std::uint8_t* count, CountFlags* flags) = 0;
    [[nodiscard]] virtual bool GetSubdeviceInfo(std::uint8_t index, SubdeviceFlags* flags,
                                                std::uint8_t* info) = 0;
    [[nodiscard]] virtual bool SendFunction2() = 0;
};

class IFeature0009Subdevices : public IIFeature0009Subdevices,
                               public Producer<IIFeature0009Subdevices::Event> {
public:
    ~IFeature0009Subdevices() override = default;
};

} // namespace devio
