#pragma once

#include <functional>
#include <vector>

#include "devio/core/byte.h"
#include "devio/core/device_request.h"
#include "devio/runtime/future.h"

namespace devio {

// Feature 0x0000, which every feature-based device holds at index 0: it resolves a feature id
// to the feature's index on the device, and its ping tells whether the device speaks the
// feature protocol at all.
class IFeature0000Root {
public:
    struct GetFeatureResponse {
        // 0 when the device does not hold the feature.
        int index = 0;
        bool obsolete = false;
        bool hidden = false;
        bool engineering = false;
        int version = 0;
    };

    struct TargetSwResponse {
        int protocol = 0;
        int targetsw = 0;
    };

    virtual ~IFeature0000Root() = default;

    // Out pointers may be null; false leaves the reason in the thread's last error.
    [[nodiscard]] virtual bool GetFeatureNow(int featureId, int* index, bool* obsolete,
                                             bool* hidden, bool* engineering, int* version,
                                             Cached cached) = 0;
    virtual future<GetFeatureResponse> GetFeature(int featureId, Cached cached) = 0;
    [[nodiscard]] virtual bool TargetSwNow(Byte* protocol, int* targetsw) = 0;
    virtual future<TargetSwResponse> TargetSw() = 0;
    // Waits for the echo of the value; UnexpectedResponse when another value comes back.
    [[nodiscard]] virtual bool Ping(Byte value) = 0;
    // Lays the value out as the feature's protocol expects it.
    virtual future<void> PingAsync(Byte value) = 0;
    [[nodiscard]] virtual bool GetProtocolVersion(Byte pingValue, Byte* protocol, Byte* targetsw,
                                                  Byte* pingReceived) = 0;
    // The answer's payload as it comes; a queued, unsent ping takes this one's bytes instead
    // of a second ping being queued.
    virtual future<std::vector<Byte>> PingRawAsync(Byte value) = 0;
};

} // namespace devio
