/*
 * Reads how many subdevices a device has and the flags and information byte of each by index, and
 * takes in the reports the device sends by itself.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_0009_subdevices.h"

namespace devio {

class Feature0009Subdevices : public Feature,
                              public FeatureCreator<Feature0009Subdevices>,
                              public IFeature0009Subdevices {
public:
    Feature0009Subdevices(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                          ProtocolType protocol);
    ~Feature0009Subdevices() override;

    bool GetCount(std::uint8_t* count, CountFlags* flags) override;
    bool GetSubdeviceInfo(std::uint8_t index, SubdeviceFlags* flags, std::uint8_t* info) override;
    // Takes no arguments and hands back no data, only whether it succeeded.
    bool SendFunction2() override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
