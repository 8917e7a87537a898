/*
 * Handles one response curve per axis, read and written whole as a settings structure, so there is
 * no write sequence to open or close. GetCurveValue looks up the output for a single 16-bit input.
 */
#pragma once

#include <cstdint>
#include <memory>

#include "devio/core/feature.h"
#include "devio/features/ifeature_80a3_legacy_axis_response_curve.h"

namespace devio {

class Feature80A3LegacyAxisResponseCurve
    : public Feature,
      public FeatureCreator<Feature80A3LegacyAxisResponseCurve>,
      public IFeature80A3LegacyAxisResponseCurve {
public:
    Feature80A3LegacyAxisResponseCurve(int featureId, Byte featureIndex,
                                       std::shared_ptr<IDevice> device, ProtocolType protocol);
    ~Feature80A3LegacyAxisResponseCurve() override;

    bool GetInfo(int* info) override;
    // Plain char may be signed or unsigned depending on the platform, so convert byte5 before
    // comparing it as a number.
    bool GetAxisInfo(std::uint8_t axis, int* word0, int* word2, int* byte4, char* byte5) override;
    bool GetCurve(std::uint8_t axis, LegacyCurveSettings* settings) override;
    bool SetCurve(std::uint8_t axis, const LegacyCurveSettings& settings) override;
    bool GetCurveValue(std::uint8_t axis, std::uint16_t value, int* out) override;
};

} // namespace devio
