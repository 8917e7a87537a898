#pragma once

#include <cstdint>
#include <vector>

#include "devio/core/byte.h"
#include "devio/event/producer.h"

namespace devio {

// Feature 0x4531: a host platform (the kind of system a host runs) kept per host of a
// multi-host device: the feature's counts, raw platform descriptors, a host's platform, its
// change by the caller, and the device's own changes as events. Numbers and descriptors are
// the device's; the feature passes them on. Every output may be null.
class IIFeature4531MultiPlatform {
public:
    class Report {
    public:
        // The notification's bytes 0, 1 and 2, each 0 to 255.
        virtual void onPlatformChangeEvent(std::int16_t value0, std::int16_t value1,
                                           std::int16_t value2) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature4531MultiPlatform() = default;
    // The mask is the device's 16-bit value read signed.
    [[nodiscard]] virtual bool GetFeatureInfos(std::int32_t* capabilityMask,
                                               std::uint16_t* numPlatforms,
                                               std::uint16_t* numPlatformDescr,
                                               std::uint16_t* numHosts, std::uint16_t* currentHost,
                                               std::uint16_t* currentHostPlatform) = 0;
    // The descriptor's bytes replace the vector's; the index goes out as its low byte.
    [[nodiscard]] virtual bool GetPlatformDescriptor(std::uint16_t descriptorIndex,
                                                     std::vector<Byte>* descriptor) = 0;
    // The host goes out as its low byte.
    [[nodiscard]] virtual bool GetHostPlatform(std::uint16_t host, std::uint16_t* hostIndex,
                                               std::uint16_t* status, std::uint16_t* platform,
                                               std::uint16_t* platformSource,
                                               std::uint16_t* autoplatform,
                                               std::uint16_t* autoDescr) = 0;
    // A host index above 255 is refused with Vxl20InvalidArgument and nothing is sent; the
    // platform goes out as its low byte.
    [[nodiscard]] virtual bool setHostPlatform(std::uint16_t hostIndex, std::uint16_t platform) = 0;
};

class IFeature4531MultiPlatform : public IIFeature4531MultiPlatform,
                                  public Producer<IIFeature4531MultiPlatform::Report> {
public:
    ~IFeature4531MultiPlatform() override = default;
};

} // namespace devio
