#pragma once

#include "devio/features/ifeature_211x_wendrel_base.h"

namespace devio {

// Feature 0x2111: the wheel mode with tunable torque; its capabilities (a flag and three
// byte values), the status value and two setting bytes. No events.
class IFeature2111WendrelWithTunableTorque : public IFeature211XWendrelBase {
public:
    ~IFeature2111WendrelWithTunableTorque() override = default;
};

} // namespace devio
