#include "feature_table.h"

#include "devio/core/feature.h"

namespace devio {

namespace {

template <class Interface, class Class>
void add(Feature::FeatureFactory& registry, int featureId, ProtocolType protocol) {
    registry.register_feature(typeid(Interface), featureId, &FeatureCreator<Class>::create,
                              protocol);
}

} // namespace

void register_startup_features(Feature::FeatureFactory& registry) {
    // One row per feature class in the start-up table's order; a new class adds its row at
    // its place. The order only decides the order of the "registering" log lines, since each
    // id and each interface occurs once per protocol.
}

} // namespace devio
