#pragma once

#include <cstdint>
#include <vector>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x1990: a light's state, brightness and colour temperature, each of the two with an
// information record, a value and a list of levels read and written in pages. Synchronous
// only; outputs must not be null.
class IIFeature1990IlluminationLight {
public:
    struct ControlInfo {
        std::uint16_t value1 = 0;
        std::uint16_t value2 = 0;
        std::uint16_t value3 = 0;
        std::uint16_t value4 = 0; // 0 to 15
        bool flag1 = false;
        bool flag2 = false;
        bool flag3 = false;
    };
    // levelType 1: the three values; 2: the list, at most 15 entries (its count travels in four
    // bits: a longer list is refused with Vxl20InvalidArgument and nothing is sent).
    struct ControlLevels {
        std::int32_t levelType = 0;
        std::uint16_t value1 = 0;
        std::uint16_t value2 = 0;
        std::uint16_t value3 = 0;
        std::vector<std::uint16_t> levels;
    };

    class Report {
    public:
        virtual void onIlluminationChanged(bool on) {}
        virtual void onBrightnessChanged(unsigned short brightness) {}
        virtual void onColorTemperatureChanged(unsigned short temperature) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature1990IlluminationLight() = default;
    [[nodiscard]] virtual bool GetIllumination(bool* on) = 0;
    [[nodiscard]] virtual bool SetIllumination(bool on) = 0;
    [[nodiscard]] virtual bool GetBrightnessInfo(ControlInfo* info) = 0;
    [[nodiscard]] virtual bool GetBrightness(std::uint16_t* brightness) = 0;
    [[nodiscard]] virtual bool SetBrightness(std::uint16_t brightness) = 0;
    // A list read fails with CommandResponseInvalid when a page carries no values while
    // entries are missing, or values for entries outside the list.
    [[nodiscard]] virtual bool GetBrightnessLevels(ControlLevels* levels) = 0;
    [[nodiscard]] virtual bool SetBrightnessLevels(const ControlLevels& levels) = 0;
    [[nodiscard]] virtual bool SetBrightnessLevelsFlag() = 0;
    [[nodiscard]] virtual bool GetColorTemperatureInfo(ControlInfo* info) = 0;
    [[nodiscard]] virtual bool GetColorTemperature(std::uint16_t* temperature) = 0;
    [[nodiscard]] virtual bool SetColorTemperature(std::uint16_t temperature) = 0;
    [[nodiscard]] virtual bool GetColorTemperatureLevels(ControlLevels* levels) = 0;
    [[nodiscard]] virtual bool SetColorTemperatureLevels(const ControlLevels& levels) = 0;
    [[nodiscard]] virtual bool SetColorTemperatureLevelsFlag() = 0;
};

class IFeature1990IlluminationLight : public IIFeature1990IlluminationLight,
                                      public Producer<IIFeature1990IlluminationLight::Report> {
public:
    ~IFeature1990IlluminationLight() override = default;
};

} // namespace devio
