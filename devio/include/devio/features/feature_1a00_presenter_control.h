/*
 * Declares a feature that reads and writes a 16-bit value and a larger block of parameters. Its
 * operations return a bool and hand data back through pointers.
 */
#pragma once

#include <cstdint>
#include <memory>

#include "devio/core/feature.h"
#include "devio/features/ifeature_1a00_presenter_control.h"

namespace devio {

class Feature1A00PresenterControl : public Feature,
                                    public FeatureCreator<Feature1A00PresenterControl>,
                                    public IFeature1A00PresenterControl {
public:
    Feature1A00PresenterControl(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                                ProtocolType protocol);
    ~Feature1A00PresenterControl() override;

    bool GetValue(std::uint16_t* value) override;
    bool SetValue(std::uint16_t value, std::uint8_t extra) override;
    // The parameters are written as a whole. GetParameters returns b to i but has no output for a,
    // so a caller who reads, edits and writes back has to supply a anew.
    bool SetParameters(std::uint8_t a, std::uint8_t b, std::uint16_t c, std::uint8_t d,
                       std::uint16_t e, std::uint8_t f, std::uint8_t g, std::uint8_t h,
                       std::uint8_t i) override;
    bool GetParameters(std::uint8_t* b, std::uint16_t* c, std::uint8_t* d, std::uint16_t* e,
                       std::uint8_t* f, std::uint8_t* g, std::uint8_t* h, std::uint8_t* i) override;
};

} // namespace devio
