/*
 * Reads and sets a device's global Fn inversion.
 */
#pragma once

#include <memory>

#include "devio/core/feature.h"
#include "devio/features/ifeature_40a0_fn_inversion.h"

namespace devio {

class Feature40A0FnInversion : public Feature,
                               public FeatureCreator<Feature40A0FnInversion>,
                               public IFeature40A0FnInversion {
public:
    Feature40A0FnInversion(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                           ProtocolType protocol);
    ~Feature40A0FnInversion() override;

    bool GetGlobalFnInversion(bool& enabled) override;
    // The setter takes a Byte while the getter fills a bool, so a non-zero value other than 1
    // cannot be recognised from the bool read back.
    bool SetGlobalFnInversion(Byte enabled) override;
};

} // namespace devio
