/*
 * Reads the range of timeouts a device accepts, sends keep-alive requests and ends them with
 * terminate.
 */
#pragma once

#include <cstdint>
#include <memory>

#include "devio/core/feature.h"
#include "devio/features/ifeature_0008_switch_and_keep_alive.h"

namespace devio {

class Feature0008SwitchAndKeepAlive : public Feature,
                                      public FeatureCreator<Feature0008SwitchAndKeepAlive>,
                                      public IFeature0008SwitchAndKeepAlive {
public:
    Feature0008SwitchAndKeepAlive(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                                  ProtocolType protocol);
    ~Feature0008SwitchAndKeepAlive() override;

    bool getTimeoutRange(std::uint16_t* timeoutMin, std::uint16_t* timeoutMax) override;
    // The request and the outcome are separate values: go by `finalTimeout` afterwards, since it
    // need not equal what was requested.
    bool keepAlive(std::uint16_t requestedTimeout, std::uint16_t* finalTimeout) override;
    bool terminate() override;
};

} // namespace devio
