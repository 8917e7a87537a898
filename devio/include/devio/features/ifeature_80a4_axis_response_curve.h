#pragma once

#include <cstdint>
#include <vector>

namespace devio {

// Feature 0x80A4: the response curve of an axis as a list of points. Reads are paged and
// writes packed to the sizes the device announces; a write runs between BeginWrite and
// EndWrite (or ResetCurve), one at a time per feature object. Synchronous only, no events.
class IIFeature80A4AxisResponseCurve {
public:
    virtual ~IIFeature80A4AxisResponseCurve() = default;
};

class IFeature80A4AxisResponseCurve : public IIFeature80A4AxisResponseCurve {
public:
    struct AxisResponseCurveInfo {
        std::uint8_t infoByte0 = 0;
        std::uint8_t maxPointsPerRead = 0;
        std::uint8_t maxPointsPerWrite = 0;
    };
    struct AxisCurveInfo {
        std::uint8_t infoByte0 = 0;
        std::uint16_t infoWord1 = 0;
        std::uint16_t infoWord3 = 0;
        std::uint8_t infoByte5 = 0;
        std::uint64_t infoSize6 = 0;
        std::uint64_t infoSize8 = 0;
        std::uint8_t infoByte10 = 0;
    };
    struct CurvePoint {
        std::uint16_t x = 0;
        std::uint16_t y = 0;
    };
    struct CurvePoints {
        std::uint8_t curveHeader = 0;
        std::vector<CurvePoint> points;
    };
    struct CurveValue {
        std::uint8_t valueTag = 0;
        std::uint16_t valueA = 0;
        std::uint16_t valueB = 0;
    };

    ~IFeature80A4AxisResponseCurve() override = default;
    [[nodiscard]] virtual bool GetInfo(AxisResponseCurveInfo* info) = 0;
    // With a null output the request is still made.
    [[nodiscard]] virtual bool GetAxisInfo(std::uint8_t axis, AxisCurveInfo* info) = 0;
    // Empties the list, then appends page by page: points of pages before a failure stay. A
    // device that announces 0 points per read fails with CommandResponseInvalid, unasked.
    [[nodiscard]] virtual bool GetCurvePoints(std::uint8_t axis, std::uint16_t start,
                                              std::uint8_t count, CurvePoints* out) = 0;
    [[nodiscard]] virtual bool BeginWrite(std::uint8_t axis) = 0;
    // At most 255 points. A device that announces 0 points per write fails with
    // CommandResponseInvalid, nothing sent.
    [[nodiscard]] virtual bool WritePoints(const std::vector<CurvePoint>& points) = 0;
    [[nodiscard]] virtual bool EndWrite(std::uint8_t* endStatus, std::uint64_t* endValue) = 0;
    [[nodiscard]] virtual bool ResetCurve(std::uint8_t axis) = 0;
    [[nodiscard]] virtual bool GetCurveValue(std::uint8_t axis, std::uint16_t value,
                                             CurveValue* out) = 0;
};

} // namespace devio
