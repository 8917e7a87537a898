#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_2201_adjustable_dpi.h"

namespace devio {

class Feature2201AdjustableDPI : public Feature,
                                 public FeatureCreator<Feature2201AdjustableDPI>,
                                 public IFeature2201AdjustableDPI {
public:
    Feature2201AdjustableDPI(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                             ProtocolType protocol);
    ~Feature2201AdjustableDPI() override;

    bool GetSensorCount(std::int32_t& sensorCount) override;
    bool GetSensorDPIList(std::vector<std::uint16_t>& dpiList, std::int32_t& step,
                          std::int32_t index) override;
    bool GetSensorDPI(std::uint16_t& dpi, std::int32_t index) override;
    bool GetDefaultDPI(std::uint16_t& defaultDpi, std::int32_t index) override;
    bool SetSensorDPI(std::uint16_t dpi, std::int32_t index, std::int32_t dpiLevel) override;
    bool SetSensorDPIInRange(std::uint16_t dpi, std::int32_t index, std::int32_t dpiLevel) override;

    // The feature's version: the one discovery found in the device's feature table, or, for
    // a feature made without it, the root's answer for 0x2201 (which blocks). 255 while
    // neither is known; a failed query is asked again next time.
    int version() override;
};

} // namespace devio
