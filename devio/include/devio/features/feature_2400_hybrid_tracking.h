/*
 * Reads and switches a device's hybrid engine, and separately reads and sets its hybrid reporting
 * mode. Reports enter through onFeatureReport.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_2400_hybrid_tracking.h"

namespace devio {

class Feature2400HybridTracking : public Feature,
                                  public FeatureCreator<Feature2400HybridTracking>,
                                  public IFeature2400HybridTracking {
public:
    Feature2400HybridTracking(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                              ProtocolType protocol);
    ~Feature2400HybridTracking() override;

    bool IsHybridEngineEnabled(bool& enabled) override;
    bool EnableHybridEngine(Byte enabled) override;
    bool GetHybridReportingMode(std::int32_t& reportingModeValue) override;
    // The mode is a 32-bit signed number in both directions, so a value read by the getter can be
    // passed back without conversion, unlike the engine's bool and Byte pair.
    bool SetHybridReportingMode(std::int32_t reportingModeValue) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
