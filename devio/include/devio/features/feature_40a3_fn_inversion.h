/*
 * Reads global Fn inversion as four values and sets it from two bytes, with a handler for reports.
 */
#pragma once

#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_40a3_fn_inversion.h"

namespace devio {

class Feature40A3FnInversion : public Feature,
                               public FeatureCreator<Feature40A3FnInversion>,
                               public IFeature40A3FnInversion {
public:
    Feature40A3FnInversion(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                           ProtocolType protocol);
    ~Feature40A3FnInversion() override;

    bool GetGlobalFnInversion(std::uint8_t& lead, bool& first, bool& second, int* trail) override;
    // Both parameters have the same type, so swapping them compiles. They are not the getter's
    // four outputs, which cannot be passed back as they stand.
    bool SetGlobalFnInversion(std::uint8_t a, std::uint8_t b) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
