/*
 * Fetches the pedal states of feature 8135 as a list, on request only: the class adds no report
 * handler of its own and keeps the one it inherits.
 */
#pragma once

#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8135_pedal_status.h"

namespace devio {

class Feature8135PedalStatus : public Feature,
                               public FeatureCreator<Feature8135PedalStatus>,
                               public IFeature8135PedalStatus {
public:
    Feature8135PedalStatus(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                           ProtocolType protocol);
    ~Feature8135PedalStatus() override;

    // Check the returned bool before the list, because an empty vector does not by itself tell a
    // failure from a device with no entries.
    bool GetPedalStatus(std::vector<PedalStatusEntry>& entries) override;
};

} // namespace devio
