#pragma once

#include "devio/core/feature.h"

namespace devio {

// Registers every feature class of the library, in the order of the start-up table.
void register_startup_features(Feature::FeatureFactory& registry);

} // namespace devio
