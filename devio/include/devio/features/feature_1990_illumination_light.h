/*
 * Declares a light feature with an on/off state and two adjustable quantities, brightness and
 * color temperature. Both quantities have the same set of operations: range information, current
 * value, and levels. The private helpers are written once for either quantity and take its name
 * and function as arguments. Reports come in through onFeatureReport.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_1990_illumination_light.h"

namespace devio {

class Feature1990IlluminationLight : public Feature,
                                     public FeatureCreator<Feature1990IlluminationLight>,
                                     public IFeature1990IlluminationLight {
public:
    Feature1990IlluminationLight(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                                 ProtocolType protocol);
    ~Feature1990IlluminationLight() override;

    bool GetIllumination(bool* on) override;
    bool SetIllumination(bool on) override;
    bool GetBrightnessInfo(ControlInfo* info) override;
    bool GetBrightness(std::uint16_t* brightness) override;
    bool SetBrightness(std::uint16_t brightness) override;
    bool GetBrightnessLevels(ControlLevels* levels) override;
    bool SetBrightnessLevels(const ControlLevels& levels) override;
    // Takes no argument, so the flag can be set here but not cleared; the color temperature
    // counterpart works the same way.
    bool SetBrightnessLevelsFlag() override;
    bool GetColorTemperatureInfo(ControlInfo* info) override;
    bool GetColorTemperature(std::uint16_t* temperature) override;
    bool SetColorTemperature(std::uint16_t temperature) override;
    bool GetColorTemperatureLevels(ControlLevels* levels) override;
    bool SetColorTemperatureLevels(const ControlLevels& levels) override;
    bool SetColorTemperatureLevelsFlag() override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;

private:
    // Here `function` is text and `id` is the byte, while in the three helpers below `function` is
    // the byte itself.
    bool getValue(const char* name, const char* function, Byte id, std::uint16_t* value);
    bool getControlInfo(const char* name, Byte function, ControlInfo* info);
    bool getControlLevels(const char* name, Byte function, ControlLevels* levels);
    bool setControlLevels(const char* name, Byte function, const ControlLevels& levels);
};

} // namespace devio
