/*
 * Declares a feature with one general command: the caller picks the function by number and
 * supplies its parameter bytes, and the answer comes back as raw bytes. Meaning and layout are
 * thus left to the caller. Reports arrive through onFeatureReport.
 */
#pragma once

#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_1801_manufacturing_mode.h"

namespace devio {

class Feature1801ManufacturingMode : public Feature,
                                     public FeatureCreator<Feature1801ManufacturingMode>,
                                     public IFeature1801ManufacturingMode {
public:
    Feature1801ManufacturingMode(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                                 ProtocolType protocol);
    ~Feature1801ManufacturingMode() override;

    bool SendManufacturingCommand(std::uint8_t functionId, std::vector<Byte> params,
                                  std::vector<Byte>* response) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
