/*
 * Declares a feature that listens and offers no requests of its own: apart from construction and
 * destruction, its one operation is the handler for incoming reports.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_1d4b_wireless_status.h"

namespace devio {

class Feature1D4BWirelessStatus : public Feature,
                                  public FeatureCreator<Feature1D4BWirelessStatus>,
                                  public IFeature1D4BWirelessStatus {
public:
    Feature1D4BWirelessStatus(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                              ProtocolType protocol);
    ~Feature1D4BWirelessStatus() override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
