#pragma once

// detail::global_facade (declared with CDevio) makes the process-wide facade on its first call
// and returns it. The feature registry's start-up sequence calls it between its two protocols,
// which fixes where the facade's constructor line falls among the registration lines.
#include "devio/facade/cdevio.h"
