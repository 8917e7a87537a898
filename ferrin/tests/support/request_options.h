#pragma once

#include "ombi/ferrin/options.h"

namespace ferrin_testing {

// Options a request validates with: the example package of the updater's documentation
// (Ombrisk / peripharo / OmbiQuen 1.2.6024 asking for OmbiQuen 1.3.0 "exe", w10, 64 bit).
ferrin::RequestOptions example_options();

} // namespace ferrin_testing
