#pragma once

#include <cstdint>

namespace devio {

// Feature 0x2006: the orientation of a pointing device's axes, one 16-bit value whose bits
// the library gives no meaning. No events. Synchronous only.
class IFeature2006PointerAxesOrientation {
public:
    virtual ~IFeature2006PointerAxesOrientation() = default;
    // `orientation` may be null.
    [[nodiscard]] virtual bool GetAxesOrientation(std::uint16_t* orientation) = 0;
    // `reported` (may be null) receives the orientation as the device answers after the set.
    [[nodiscard]] virtual bool SetAxesOrientation(std::uint16_t orientation,
                                                  std::uint16_t* reported) = 0;
};

} // namespace devio
