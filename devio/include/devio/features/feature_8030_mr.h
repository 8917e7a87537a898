/*
 * Sets a single state value on the device and receives its reports. No getter is declared, so a
 * caller that needs the state later must keep it.
 */
#pragma once

#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8030_mr.h"

namespace devio {

class Feature8030MR : public Feature, public FeatureCreator<Feature8030MR>, public IFeature8030MR {
public:
    Feature8030MR(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                  ProtocolType protocol);
    ~Feature8030MR() override;

    bool SetMRState(int state) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
