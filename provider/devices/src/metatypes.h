#pragma once

#include <string>
#include <utility>

#include <ombi/protocol/devices.pb.h>

#include "ombi/devices/record_metatypes.h"

namespace ombi::devices {
// The provider's own types (interfaces, enumerators, devices); once per process.
void register_provider_metatypes();
} // namespace ombi::devices
