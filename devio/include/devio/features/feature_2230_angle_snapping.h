/*
 * Reads and sets a device's angle snapping, with a bool on the way out and a Byte on the way in.
 */
#pragma once

#include <memory>

#include "devio/core/feature.h"
#include "devio/features/ifeature_2230_angle_snapping.h"

namespace devio {

class Feature2230AngleSnapping : public Feature,
                                 public FeatureCreator<Feature2230AngleSnapping>,
                                 public IFeature2230AngleSnapping {
public:
    Feature2230AngleSnapping(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                             ProtocolType protocol);
    ~Feature2230AngleSnapping() override;

    bool GetAngleSnapping(bool& enabled) override;
    // Being a Byte, the parameter can hold values other than 0 and 1, which the getter's bool
    // cannot tell apart.
    bool SetAngleSnapping(Byte enabled) override;
};

} // namespace devio
