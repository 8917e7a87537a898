/*
 * Builds the shared DFU control model for feature id 0x00C2.
 */
#include "models/dfu_models.h"
#include "models/feature_model.h"

namespace ombi::sim::models {

std::unique_ptr<feature_model> make_dfu_control_c2_model() {
    return make_dfu_control_model(0x00C2);
}

} // namespace ombi::sim::models
