#pragma once

#include <memory>

#include "devio/core/feature.h"
#include "devio/features/ifeature_1802_device_reset.h"

namespace devio {

class Feature1802DeviceReset : public Feature,
                               public FeatureCreator<Feature1802DeviceReset>,
                               public IFeature1802DeviceReset {
public:
    // The one function of the feature, without parameters; its answer is not read.
    static constexpr Byte functionForceDeviceReset = 0;

    Feature1802DeviceReset(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                           ProtocolType protocol);
    ~Feature1802DeviceReset() override;

    void forceDeviceReset() override;
};

} // namespace devio
