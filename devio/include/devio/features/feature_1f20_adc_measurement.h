#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_1f20_adc_measurement.h"

namespace devio {

class Feature1F20ADCMeasurement : public Feature,
                                  public FeatureCreator<Feature1F20ADCMeasurement>,
                                  public IFeature1F20ADCMeasurement {
public:
    Feature1F20ADCMeasurement(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                              ProtocolType protocol);
    ~Feature1F20ADCMeasurement() override;

    bool GetDeviceState(DeviceState& state, std::uint8_t index) override;
    bool GetFunction1Value(std::uint8_t& value) override;
    bool SetFunction2Value(std::uint32_t value) override;
    bool GetFunction3Value(std::int32_t& number, bool& flag) override;
    bool SetFunction4Value(std::int32_t kind, std::uint8_t value) override;

    // The feature's version: the one discovery found in the device's feature table, or,
    // for a feature made without it, the root's answer for 0x1F20 (which blocks). 255 while
    // neither is known; a failed query is asked again next time.
    int version() override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;

private:
    // Whether functions 3 and 4 may be sent: the version is known and at least 4.
    bool has_functions_3_and_4();
};

} // namespace devio
