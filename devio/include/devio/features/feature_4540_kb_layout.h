/*
 * Reads a device's keyboard layout as one number; the class declares no setter.
 */
#pragma once

#include <cstdint>
#include <memory>

#include "devio/core/feature.h"
#include "devio/features/ifeature_4540_kb_layout.h"

namespace devio {

class Feature4540KBLayout : public Feature,
                            public FeatureCreator<Feature4540KBLayout>,
                            public IFeature4540KBLayout {
public:
    Feature4540KBLayout(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                        ProtocolType protocol);
    ~Feature4540KBLayout() override;

    // The layout is a plain 32-bit number passed through the pointer, apart from the returned
    // bool.
    bool GetKeyboardLayout(std::int32_t* layout) override;
};

} // namespace devio
