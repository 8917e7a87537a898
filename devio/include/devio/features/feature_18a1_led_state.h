/*
 * Declares a feature that exchanges LED state as one LEDStateFlags value, read in two variants and
 * written in one.
 */
#pragma once

#include <memory>

#include "devio/core/feature.h"
#include "devio/features/ifeature_18a1_led_state.h"

namespace devio {

class Feature18A1LEDState : public Feature,
                            public FeatureCreator<Feature18A1LEDState>,
                            public IFeature18A1LEDState {
public:
    Feature18A1LEDState(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                        ProtocolType protocol);
    ~Feature18A1LEDState() override;

    bool GetLEDStateInfo(LEDStateFlags* flags) override;
    bool GetLEDState(LEDStateFlags* flags) override;
    bool SetLEDState(const LEDStateFlags& flags) override;

private:
    // The two getters have the same output, so one read can serve both, told apart by the function
    // byte.
    bool read_flags(Byte function, LEDStateFlags* flags);
};

} // namespace devio
