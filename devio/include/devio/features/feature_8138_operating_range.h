/*
 * Reads and writes the 16-bit operating range of feature 8138, with the information call giving
 * three further words, among them a minimum and a maximum.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8138_operating_range.h"

namespace devio {

class Feature8138OperatingRange : public Feature,
                                  public FeatureCreator<Feature8138OperatingRange>,
                                  public IFeature8138OperatingRange {
public:
    Feature8138OperatingRange(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                              ProtocolType protocol);
    ~Feature8138OperatingRange() override;

    // All three results are pointers to the same type, so swapped arguments compile without a
    // warning; keep the order minimum, maximum, third value.
    bool GetInfo(std::uint16_t* minimum, std::uint16_t* maximum,
                 std::uint16_t* thirdValue) override;
    bool GetOperatingRange(std::uint16_t* value) override;
    bool SetOperatingRange(std::uint16_t value) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
