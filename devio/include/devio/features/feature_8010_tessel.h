/*
 * Gives access to a device feature with a count, one integer of key information and a key mode.
 * Getters fill the caller's pointer and return a bool, while reports come in separately through
 * onFeatureReport as a function number and payload.
 */
#pragma once

#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8010_tessel.h"

namespace devio {

class Feature8010Tessel : public Feature,
                          public FeatureCreator<Feature8010Tessel>,
                          public IFeature8010Tessel {
public:
    Feature8010Tessel(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                      ProtocolType protocol);
    ~Feature8010Tessel() override;

    bool GetCount(int* count) override;
    bool GetKeyInfo(int* value) override;
    bool SetKeyMode(int mode) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
