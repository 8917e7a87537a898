/*
 * Gives access to the axes of feature 8132: how many there are, a description of each by its
 * number, and the report axis each is mapped to, which can be read and changed.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8132_axis_mapping.h"

namespace devio {

class Feature8132AxisMapping : public Feature,
                               public FeatureCreator<Feature8132AxisMapping>,
                               public IFeature8132AxisMapping {
public:
    Feature8132AxisMapping(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                           ProtocolType protocol);
    ~Feature8132AxisMapping() override;

    bool GetAxisCount(std::uint8_t* count) override;
    bool GetAxisInfo(std::uint8_t axis, AxisInfo* info) override;
    bool GetReportAxis(std::uint8_t axis, std::uint8_t* reportAxis) override;
    // The axis comes first and its report axis second. Both are bytes, so the compiler accepts
    // them in the wrong order.
    bool SetReportAxis(std::uint8_t axis, std::uint8_t reportAxis) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
