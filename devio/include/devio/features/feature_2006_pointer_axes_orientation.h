/*
 * Reads and sets a device's pointer axes orientation as one 16-bit value.
 */
#pragma once

#include <cstdint>
#include <memory>

#include "devio/core/feature.h"
#include "devio/features/ifeature_2006_pointer_axes_orientation.h"

namespace devio {

class Feature2006PointerAxesOrientation : public Feature,
                                          public FeatureCreator<Feature2006PointerAxesOrientation>,
                                          public IFeature2006PointerAxesOrientation {
public:
    Feature2006PointerAxesOrientation(int featureId, Byte featureIndex,
                                      std::shared_ptr<IDevice> device, ProtocolType protocol);
    ~Feature2006PointerAxesOrientation() override;

    bool GetAxesOrientation(std::uint16_t* orientation) override;
    // The first parameter is the value to set and the second is an output, so a caller can compare
    // what it asked for with what came back.
    bool SetAxesOrientation(std::uint16_t orientation, std::uint16_t* reported) override;
};

} // namespace devio
