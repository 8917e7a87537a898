/*
 * Puts feature 8127 behind its own interface on top of the common Feature base: callers read and
 * write through methods that return success as a bool and results through pointers, and report
 * payloads arrive separately through onFeatureReport.
 */
#pragma once

#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8127_dual_clutch.h"

namespace devio {

// Passing the class itself to FeatureCreator gives each feature a creator base of its own, so the
// template argument must change along with the class name.
class Feature8127DualClutch : public Feature,
                              public FeatureCreator<Feature8127DualClutch>,
                              public IFeature8127DualClutch {
public:
    Feature8127DualClutch(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                          ProtocolType protocol);
    ~Feature8127DualClutch() override;

    bool GetInfo(int* info) override;
    bool GetParameter(int selector, int* value) override;
    bool GetSettings(bool* flag, int* first, int* second, bool* secondFlag) override;
    // The flags are int here but bool in GetSettings, so a flag that was read and is passed back
    // arrives as exactly 0 or 1.
    bool SetSettings(int flag, int first, int second, int secondFlag) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
