#pragma once

#include <array>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x6012: as 0x6010 with four flags to a byte, in its low four bits; the high four
// are not looked at when read and go out clear. Synchronous only. Subscribers may subscribe to
// Report, but the feature never produces it.
class IIFeature6012Gestures {
public:
    // Element 0 is bit 3 of its byte, element 3 bit 0.
    using Flags = std::array<bool, 4>;

    class Report {
    public:
        virtual ~Report() = default;
    };

    virtual ~IIFeature6012Gestures() = default;
    // The four arrays are left as they were on failure.
    [[nodiscard]] virtual bool GetGestureFlags(Flags& flags0, Flags& flags1, Flags& flags2,
                                               Flags& flags3) = 0;
    // False with CommandResponseTooShort when the answer is short, although the flags went out.
    [[nodiscard]] virtual bool SetGestureFlags(Flags flags) = 0;
};

class IFeature6012Gestures : public IIFeature6012Gestures,
                             public Producer<IIFeature6012Gestures::Report> {
public:
    ~IFeature6012Gestures() override = default;
};

} // namespace devio
