#pragma once

#include <array>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x6010: four bytes of gesture flags read as four arrays of eight, one byte of eight
// written. The feature carries the bits without knowing which gesture each stands for.
// Synchronous only. Subscribers may subscribe to Report, but the feature never produces it.
class IIFeature6010Gestures {
public:
    // Element 0 is the byte's most significant bit, element 7 its least.
    using Flags = std::array<bool, 8>;

    class Report {
    public:
        virtual ~Report() = default;
    };

    virtual ~IIFeature6010Gestures() = default;
    // The four arrays are left as they were on failure.
    [[nodiscard]] virtual bool GetGestureFlags(Flags& flags0, Flags& flags1, Flags& flags2,
                                               Flags& flags3) = 0;
    // False with CommandResponseTooShort when the answer is short, although the flags went out.
    [[nodiscard]] virtual bool SetGestureFlags(Flags flags) = 0;
};

class IFeature6010Gestures : public IIFeature6010Gestures,
                             public Producer<IIFeature6010Gestures::Report> {
public:
    ~IFeature6010Gestures() override = default;
};

} // namespace devio
