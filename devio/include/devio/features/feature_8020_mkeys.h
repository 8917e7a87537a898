/*
 * Reads a count and sets a selection that is passed as one int, not as separate flags. The class
 * declares no fields of its own, so the last selection is not remembered here.
 */
#pragma once

#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8020_mkeys.h"

namespace devio {

class Feature8020Mkeys : public Feature,
                         public FeatureCreator<Feature8020Mkeys>,
                         public IFeature8020Mkeys {
public:
    Feature8020Mkeys(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                     ProtocolType protocol);
    ~Feature8020Mkeys() override;

    bool GetCount(int* count) override;
    bool SetMkeys(int selection) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
