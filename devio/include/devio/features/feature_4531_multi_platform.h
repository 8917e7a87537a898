/*
 * Reads a device's platform counts, its platform descriptors and the platform of a given host, and
 * sets a host's platform. Reports enter through onFeatureReport.
 */
#pragma once

#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_4531_multi_platform.h"

namespace devio {

class Feature4531MultiPlatform : public Feature,
                                 public FeatureCreator<Feature4531MultiPlatform>,
                                 public IFeature4531MultiPlatform {
public:
    Feature4531MultiPlatform(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                             ProtocolType protocol);
    ~Feature4531MultiPlatform() override;

    bool GetFeatureInfos(std::int32_t* capabilityMask, std::uint16_t* numPlatforms,
                         std::uint16_t* numPlatformDescr, std::uint16_t* numHosts,
                         std::uint16_t* currentHost, std::uint16_t* currentHostPlatform) override;
    // The descriptor goes into a vector, so its length is not fixed by the signature and a caller
    // must check the size before indexing.
    bool GetPlatformDescriptor(std::uint16_t descriptorIndex,
                               std::vector<Byte>* descriptor) override;
    // host is the input and hostIndex an output, so the two can differ.
    bool GetHostPlatform(std::uint16_t host, std::uint16_t* hostIndex, std::uint16_t* status,
                         std::uint16_t* platform, std::uint16_t* platformSource,
                         std::uint16_t* autoplatform, std::uint16_t* autoDescr) override;
    // The name begins in lower case, unlike the getters. It must match the interface exactly, or
    // override fails to compile.
    bool setHostPlatform(std::uint16_t hostIndex, std::uint16_t platform) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
