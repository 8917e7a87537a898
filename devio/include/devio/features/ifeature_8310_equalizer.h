#pragma once

#include <cstdint>
#include <vector>

#include "devio/core/byte.h"

namespace devio {

// Feature 0x8310: a headset's band equalizer. The device describes it (bands, decibel range
// and limits, capabilities), gives a fixed value per band, read in pages from a start band, and
// holds a signed gain per band and an on/off state. No notifications.
class IFeature8310Equalizer {
public:
    struct EQInfo {
        std::uint32_t count = 0;
        std::uint32_t dbRange = 0;
        std::uint32_t capabilities = 0;
        std::int8_t dbMin = 0;
        std::int8_t dbMax = 0;
    };

    virtual ~IFeature8310Equalizer() = default;
    [[nodiscard]] virtual bool getEQInfo(EQInfo* info) = 0;
    // One page of band values from `startBand` on (7 with a full answer); `values` is replaced
    // on success. A start band that names no band is refused without a request.
    [[nodiscard]] virtual bool getEQBandValues(std::int32_t startBand,
                                               std::vector<std::int32_t>& values) = 0;
    // Appends one gain per band; the list is not cleared first.
    [[nodiscard]] virtual bool getEQGains(std::vector<std::int32_t>& gains) = 0;
    // Sends the low byte of each gain after the selector; no gain is compared with the limits.
    [[nodiscard]] virtual bool setEQGains(Byte selector,
                                          const std::vector<std::int32_t>& gains) = 0;
    [[nodiscard]] virtual bool getEQState(std::int32_t* state) = 0;
    // Only 0 and 1; anything else fails with Vxl20InvalidArgument and sends nothing.
    [[nodiscard]] virtual bool setEQState(std::int32_t state) = 0;
};

} // namespace devio
