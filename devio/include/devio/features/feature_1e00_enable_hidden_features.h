/*
 * Declares a feature with a single on/off state that can be read and set. The bool returned tells
 * the outcome, while the state itself travels in the argument, so the two must not be confused.
 */
#pragma once

#include <memory>

#include "devio/core/feature.h"
#include "devio/features/ifeature_1e00_enable_hidden_features.h"

namespace devio {

class Feature1E00EnableHiddenFeatures : public Feature,
                                        public FeatureCreator<Feature1E00EnableHiddenFeatures>,
                                        public IFeature1E00EnableHiddenFeatures {
public:
    Feature1E00EnableHiddenFeatures(int featureId, Byte featureIndex,
                                    std::shared_ptr<IDevice> device, ProtocolType protocol);
    ~Feature1E00EnableHiddenFeatures() override;

    bool GetEnableHiddenFeatures(bool* enabled) override;
    bool SetEnableHiddenFeatures(bool enabled) override;
};

} // namespace devio
