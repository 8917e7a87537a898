#pragma once

#include <cstdint>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x40A3: a keyboard's global Fn inversion as a four-byte state record (a lead byte,
// two flags, a trail byte), read, set, and told in every notification. Synchronous only.
class IIFeature40A3FnInversion {
public:
    class Report {
    public:
        virtual void onFLockChange(std::int16_t lead, bool first, bool second, int trail) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature40A3FnInversion() = default;
    // `lead` goes out as the request's byte and comes back as the answer's byte 0; `trail`
    // may be null.
    [[nodiscard]] virtual bool GetGlobalFnInversion(std::uint8_t& lead, bool& first, bool& second,
                                                    int* trail) = 0;
    [[nodiscard]] virtual bool SetGlobalFnInversion(std::uint8_t a, std::uint8_t b) = 0;
};

class IFeature40A3FnInversion : public IIFeature40A3FnInversion,
                                public Producer<IIFeature40A3FnInversion::Report> {
public:
    ~IFeature40A3FnInversion() override = default;
};

} // namespace devio
