/*
 * Declares a feature that reads and changes LEDs picked by index, along with a software control
 * flag and a stored configuration. Most operations return a bool and fill the caller's variables,
 * and the private request helper gives them a common way to get a payload and log failures.
 */
#pragma once

#include <memory>

#include "devio/core/feature.h"
#include "devio/features/ifeature_1300_led_control.h"

namespace devio {

class Feature1300LEDControl : public Feature,
                              public FeatureCreator<Feature1300LEDControl>,
                              public IFeature1300LEDControl {
public:
    Feature1300LEDControl(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                          ProtocolType protocol);
    ~Feature1300LEDControl() override;

    bool GetLEDCount(std::int32_t* count) override;
    bool GetLEDInfo(std::int32_t index, LEDInfo* info) override;
    bool HasSWControl(std::uint8_t* flag) override;
    bool SetSWControl(std::int32_t control) override;
    bool GetLEDState(std::int32_t index, std::int32_t* state) override;
    // Whether there is a state value is told by an output of its own, so no number in stateValue
    // has to double as "none".
    bool GetLEDStateAdditionalInfo(std::int32_t index, std::int32_t* state,
                                   std::int32_t* stateByte3, std::uint8_t* hasStateValue,
                                   std::int32_t* stateValue) override;
    // The index and the four values share one type, so swapped arguments still compile.
    bool SetLEDState(std::int32_t index, std::int32_t value1, std::int32_t value2,
                     std::int32_t value3, std::int32_t value4, bool noWait) override;
    bool GetNvConfig(std::int32_t index, std::int32_t* configuration) override;
    bool SetNvConfig(std::int32_t index, std::int32_t configuration) override;
    // Same index and values as SetLEDState, without noWait: the caller decides by waiting on the
    // future or not.
    future<void> SetLEDState_Async(std::int32_t index, std::int32_t value1, std::int32_t value2,
                                   std::int32_t value3, std::int32_t value4) override;

private:
    // The payload of a synchronous request, or false with the "failed" and "response too
    // short" lines of `operation` where `failedLine` asks for them.
    bool request(const char* operation, Byte function, const std::vector<Byte>& params,
                 std::vector<Byte>& payload, bool failedLine);
};

} // namespace devio
