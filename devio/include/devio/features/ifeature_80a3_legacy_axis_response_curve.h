#pragma once

#include <cstdint>

namespace devio {

// Feature 0x80A3: the older axis response curve, given by three settings and a flag per axis.
// Synchronous only, no events; a null output is not written.
class IFeature80A3LegacyAxisResponseCurve {
public:
    struct LegacyCurveSettings {
        std::int32_t settingA = 0; // each setting is one byte on the wire
        std::int32_t settingB = 0;
        std::int32_t settingC = 0;
        bool flag = false;
    };

    virtual ~IFeature80A3LegacyAxisResponseCurve() = default;
    [[nodiscard]] virtual bool GetInfo(int* info) = 0;
    [[nodiscard]] virtual bool GetAxisInfo(std::uint8_t axis, int* word0, int* word2, int* byte4,
                                           char* byte5) = 0;
    [[nodiscard]] virtual bool GetCurve(std::uint8_t axis, LegacyCurveSettings* settings) = 0;
    // Only the low byte of each setting is sent.
    [[nodiscard]] virtual bool SetCurve(std::uint8_t axis, const LegacyCurveSettings& settings) = 0;
    [[nodiscard]] virtual bool GetCurveValue(std::uint8_t axis, std::uint16_t value, int* out) = 0;
};

} // namespace devio
