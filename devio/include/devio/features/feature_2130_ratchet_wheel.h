/*
 * Reads and sets a ratchet wheel's mode as one 16-bit value, and takes in reports and unexpected
 * responses through two handlers.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_2130_ratchet_wheel.h"

namespace devio {

class Feature2130RatchetWheel : public Feature,
                                public FeatureCreator<Feature2130RatchetWheel>,
                                public IFeature2130RatchetWheel {
public:
    Feature2130RatchetWheel(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                            ProtocolType protocol);
    ~Feature2130RatchetWheel() override;

    bool GetWheelMode(std::uint16_t* divert) override;
    bool SetWheelMode(std::uint16_t divert) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    // Unlike onFeatureReport, this handler also receives a swid, and both its numbers are unsigned
    // where the report's function is a signed int.
    void onUnexpectedResponse(unsigned function, unsigned swid,
                              const std::vector<Byte>& payload) override;
};

} // namespace devio
