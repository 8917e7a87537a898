#pragma once

#include "devio/features/ifeature_211x_wendrel_base.h"

namespace devio {

// Feature 0x2110: the wheel mode's status value and one setting byte. No events.
class IFeature2110Wendrel : public IFeature211XWendrelBase {
public:
    ~IFeature2110Wendrel() override = default;
};

} // namespace devio
