/*
 * Reads and sets a device's pointer scaling value; the two directions use different integer types.
 */
#pragma once

#include <cstdint>
#include <memory>

#include "devio/core/feature.h"
#include "devio/features/ifeature_2205_pointer_motion_scaling.h"

namespace devio {

class Feature2205PointerMotionScaling : public Feature,
                                        public FeatureCreator<Feature2205PointerMotionScaling>,
                                        public IFeature2205PointerMotionScaling {
public:
    Feature2205PointerMotionScaling(int featureId, Byte featureIndex,
                                    std::shared_ptr<IDevice> device, ProtocolType protocol);
    ~Feature2205PointerMotionScaling() override;

    bool GetPointerScalingValue(std::int32_t* currentScalingValue) override;
    // The parameter holds 0 to 65535, narrower than the 32-bit signed value the getter fills in.
    // An int of 65536 passed here is converted to 0 before the call.
    bool SetPointerScalingValue(std::uint16_t currentScalingValue) override;
};

} // namespace devio
