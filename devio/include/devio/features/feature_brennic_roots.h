#pragma once

#include <memory>

#include "devio/features/feature_0000_root.h"
#include "devio/features/feature_0001_feature_set.h"

// The root and feature set of a device behind the Brennic transport. Their behaviour is the
// parents', which read the feature's protocol; the classes exist so that the registry hands
// out a class of their own under the same interfaces for protocol 3.

namespace devio {

class Feature0000BrennicRoot : public Feature0000Root,
                               public FeatureCreator<Feature0000BrennicRoot> {
public:
    Feature0000BrennicRoot(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                           ProtocolType protocol)
        : Feature0000Root(featureId, featureIndex, std::move(device), protocol) {}
};

class Feature0001BrennicFeatureSet : public Feature0001FeatureSet,
                                     public FeatureCreator<Feature0001BrennicFeatureSet> {
public:
    Feature0001BrennicFeatureSet(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                                 ProtocolType protocol)
        : Feature0001FeatureSet(featureId, featureIndex, std::move(device), protocol) {}
    ~Feature0001BrennicFeatureSet() override = default;
};

} // namespace devio
