/*
 * Declares a feature that stores data and typed properties on a device. Data is written in pieces
 * placed by an offset and a chunk index, with separate calls for the capacity and the length.
 */
#pragma once

#include <memory>

#include "devio/core/feature.h"
#include "devio/features/ifeature_1806_configurable_device_properties.h"

namespace devio {

class Feature1806ConfigurableDeviceProperties
    : public Feature,
      public FeatureCreator<Feature1806ConfigurableDeviceProperties>,
      public IFeature1806ConfigurableDeviceProperties {
public:
    Feature1806ConfigurableDeviceProperties(int featureId, Byte featureIndex,
                                            std::shared_ptr<IDevice> device, ProtocolType protocol);
    ~Feature1806ConfigurableDeviceProperties() override;

    bool GetDataCapacity(std::int32_t* capacity) override;
    bool WriteData(std::int32_t offset, std::vector<Byte> data, std::uint32_t chunkIndex) override;
    bool SetDataLength(std::uint32_t length) override;
    bool SendFunction3(std::int32_t value) override;
    bool SetProperty(std::int32_t propertyId, bool flag, std::int32_t value,
                     std::vector<Byte> data) override;
    // Mirrors the four arguments of SetProperty, but as references: a caller needs a real variable
    // for each one, and propertyId too can be overwritten.
    bool GetProperty(std::int32_t& propertyId, bool& flag, std::int32_t& value,
                     std::vector<Byte>& data) override;
};

} // namespace devio
