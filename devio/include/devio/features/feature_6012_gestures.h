/*
 * Reads four sets of gesture flags and sets one, with the same method signatures as
 * Feature6010Gestures but behind its own interface.
 */
#pragma once

#include <memory>

#include "devio/core/feature.h"
#include "devio/features/ifeature_6012_gestures.h"

namespace devio {

class Feature6012Gestures : public Feature,
                            public FeatureCreator<Feature6012Gestures>,
                            public IFeature6012Gestures {
public:
    Feature6012Gestures(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                        ProtocolType protocol);
    ~Feature6012Gestures() override;

    bool GetGestureFlags(Flags& flags0, Flags& flags1, Flags& flags2, Flags& flags3) override;
    // Takes the flags by value, so the caller's copy is not changed.
    bool SetGestureFlags(Flags flags) override;
};

} // namespace devio
