/*
 * Reads four sets of gesture flags from a device and sets one.
 */
#pragma once

#include <memory>

#include "devio/core/feature.h"
#include "devio/features/ifeature_6010_gestures.h"

namespace devio {

class Feature6010Gestures : public Feature,
                            public FeatureCreator<Feature6010Gestures>,
                            public IFeature6010Gestures {
public:
    Feature6010Gestures(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                        ProtocolType protocol);
    ~Feature6010Gestures() override;

    bool GetGestureFlags(Flags& flags0, Flags& flags1, Flags& flags2, Flags& flags3) override;
    // Only one set is passed in, so the getter's four results cannot all be written back with one
    // call.
    bool SetGestureFlags(Flags flags) override;
};

} // namespace devio
