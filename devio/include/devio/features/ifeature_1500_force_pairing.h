#pragma once

#include <cstdint>
#include <vector>

#include "devio/core/byte.h"
#include "devio/event/producer.h"
#include "devio/runtime/future.h"

namespace devio {

// Feature 0x1500: two capability bytes, the force-pairing command with bytes the caller
// composes, and the device's force-pairing time-out as an event.
class IIFeature1500ForcePairing {
public:
    struct GetCapabilitiesResponse {
        std::int32_t capabilityByte0 = 0; // 0-255
        std::int32_t capabilityByte1 = 0; // 0-255
    };

    class Report {
    public:
        virtual void onForcePairingTimeoutEvent() {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature1500ForcePairing() = default;
    // May be answered from the response cache.
    virtual future<GetCapabilitiesResponse> getCapabilities() = 0;
    // Sends `params` as they stand; completes when the device answered, whatever it answered.
    virtual future<void> setForcePairing(std::vector<Byte> params) = 0;
};

class IFeature1500ForcePairing : public IIFeature1500ForcePairing,
                                 public Producer<IIFeature1500ForcePairing::Report> {
public:
    ~IFeature1500ForcePairing() override = default;
};

} // namespace devio
