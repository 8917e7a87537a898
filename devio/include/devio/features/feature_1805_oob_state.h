/*
 * Declares a feature with a single operation that takes no arguments and returns void, so its
 * caller gets no result to test.
 */
#pragma once

#include <memory>

#include "devio/core/feature.h"
#include "devio/features/ifeature_1805_oob_state.h"

namespace devio {

class Feature1805OOBState : public Feature,
                            public FeatureCreator<Feature1805OOBState>,
                            public IFeature1805OOBState {
public:
    Feature1805OOBState(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                        ProtocolType protocol);
    ~Feature1805OOBState() override;

    void SetOobState() override;
};

} // namespace devio
