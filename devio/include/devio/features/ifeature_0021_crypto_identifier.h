#pragma once

#include <cstdint>
#include <vector>

#include "devio/core/byte.h"
#include "devio/event/producer.h"

namespace devio {

// Feature 0x0021: the device's 32-byte crypto identifier, handed out in two halves of 16
// bytes, and its regeneration.
class IIFeature0021CryptoIdentifier {
public:
    // Another program (another software id) had the identifier regenerated.
    class RegenDetect {
    public:
        virtual void onRegenerateIdentifier(std::uint32_t swid) {}
        virtual ~RegenDetect() = default;
    };

    virtual ~IIFeature0021CryptoIdentifier() = default;
    // Replaces `identifier` with the 32 bytes. A half must come in a long answer: a short
    // report cannot carry 16 bytes, so it fails with CommandResponseTooShort. On a failure of
    // the second half the first 16 bytes stay in the vector.
    [[nodiscard]] virtual bool GetIdentifier(std::vector<Byte>& identifier) = 0;
    [[nodiscard]] virtual bool RegenerateIdentifier() = 0;
};

class IFeature0021CryptoIdentifier : public IIFeature0021CryptoIdentifier,
                                     public Producer<IIFeature0021CryptoIdentifier::RegenDetect> {
public:
    ~IFeature0021CryptoIdentifier() override = default;
};

} // namespace devio
