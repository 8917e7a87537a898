/*
 * Declares a feature whose two requests are asynchronous: the caller gets a future instead of a
 * bool. Reports come in separately through onFeatureReport.
 */
#pragma once

#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_1500_force_pairing.h"

namespace devio {

class Feature1500ForcePairing : public Feature,
                                public FeatureCreator<Feature1500ForcePairing>,
                                public IFeature1500ForcePairing {
public:
    Feature1500ForcePairing(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                            ProtocolType protocol);
    ~Feature1500ForcePairing() override;

    future<GetCapabilitiesResponse> getCapabilities() override;
    // params is taken by value, so the caller's vector may change or go away once the call has
    // returned.
    future<void> setForcePairing(std::vector<Byte> params) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
