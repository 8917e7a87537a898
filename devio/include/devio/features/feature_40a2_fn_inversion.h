/*
 * Reads a device's global Fn inversion along with its default, sets the inversion, and handles
 * unexpected responses.
 */
#pragma once

#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_40a2_fn_inversion.h"

namespace devio {

class Feature40A2FnInversion : public Feature,
                               public FeatureCreator<Feature40A2FnInversion>,
                               public IFeature40A2FnInversion {
public:
    Feature40A2FnInversion(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                           ProtocolType protocol);
    ~Feature40A2FnInversion() override;

    bool GetGlobalFnInversion(bool* enabled, bool* defaultEnabled) override;
    // This takes one value where the getter has two outputs: there is no parameter here for
    // changing the default.
    bool SetGlobalFnInversion(Byte enabled) override;

    void onUnexpectedResponse(unsigned function, unsigned swid,
                              const std::vector<Byte>& payload) override;
};

} // namespace devio
