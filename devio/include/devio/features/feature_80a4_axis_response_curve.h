/*
 * Reads axis curves in slices of points and writes them in a sequence: BeginWrite names the axis,
 * WritePoints supplies points and EndWrite closes it and returns a status and a value. A mutex and
 * the remembered axis tie these steps together.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_80a4_axis_response_curve.h"

namespace devio {

class Feature80A4AxisResponseCurve : public Feature,
                                     public FeatureCreator<Feature80A4AxisResponseCurve>,
                                     public IFeature80A4AxisResponseCurve {
public:
    Feature80A4AxisResponseCurve(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                                 ProtocolType protocol);
    ~Feature80A4AxisResponseCurve() override;

    bool GetInfo(AxisResponseCurveInfo* info) override;
    bool GetAxisInfo(std::uint8_t axis, AxisCurveInfo* info) override;
    bool GetCurvePoints(std::uint8_t axis, std::uint16_t start, std::uint8_t count,
                        CurvePoints* out) override;
    bool BeginWrite(std::uint8_t axis) override;
    bool WritePoints(const std::vector<CurvePoint>& points) override;
    bool EndWrite(std::uint8_t* endStatus, std::uint64_t* endValue) override;
    bool ResetCurve(std::uint8_t axis) override;
    bool GetCurveValue(std::uint8_t axis, std::uint16_t value, CurveValue* out) override;

private:
    // Axes arrive as uint8_t, 0 to 255, so 0xFFFF can never be mistaken for one, whereas 0xFF
    // could be.
    static constexpr std::uint16_t noWrite = 0xFFFF;

    // Guards m_writeAxis; held across the curve write's requests, so that one caller's write
    // is not interleaved with another's.
    std::mutex m_writeMutex;
    // WritePoints and EndWrite have no axis parameter, so the one from BeginWrite must be kept
    // here.
    std::uint16_t m_writeAxis = noWrite;
};

} // namespace devio
