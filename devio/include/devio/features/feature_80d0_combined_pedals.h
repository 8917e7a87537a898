/*
 * Reads and sets whether the pedals are combined. IsCombinedPedals returns the state itself and
 * SetCombinedPedals returns nothing, so neither signature has room for a separate sign that a
 * request failed.
 */
#pragma once

#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_80d0_combined_pedals.h"

namespace devio {

class Feature80D0CombinedPedals : public Feature,
                                  public FeatureCreator<Feature80D0CombinedPedals>,
                                  public IFeature80D0CombinedPedals {
public:
    Feature80D0CombinedPedals(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                              ProtocolType protocol);
    ~Feature80D0CombinedPedals() override;

    bool IsCombinedPedals() override;
    void SetCombinedPedals(bool combined) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
