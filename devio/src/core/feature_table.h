#pragma once

#include "devio/core/feature.h"

namespace devio {

// Registers every feature class of the library, in the order of the start-up table. The
// registry calls it once, on its first use; it is defined by the start-up unit
// (startup/feature_table.cpp), which stands above the feature classes and the facade it names,
// so that the core does not include them.
void register_startup_features(Feature::FeatureFactory& registry);

} // namespace devio
