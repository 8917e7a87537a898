/*
 * Reads the latency monitoring state as one structure and sets it from two bytes and a list of
 * 32-bit thresholds. The threshold list carries its own length, so no separate count is passed.
 * Reports come in through onFeatureReport.
 */
#pragma once

#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8111_latency_monitoring.h"

namespace devio {

class Feature8111LatencyMonitoring : public Feature,
                                     public FeatureCreator<Feature8111LatencyMonitoring>,
                                     public IFeature8111LatencyMonitoring {
public:
    Feature8111LatencyMonitoring(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                                 ProtocolType protocol);
    ~Feature8111LatencyMonitoring() override;

    bool GetLatencyMonitoring(LatencyMonitoringState* state) override;
    bool SetLatencyMonitoring(std::uint8_t enable, std::uint8_t second,
                              const std::vector<std::uint32_t>& thresholds) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
