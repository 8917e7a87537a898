/*
 * Reads a device's info and mode into the caller's objects, sets the mode, and handles reports and
 * unexpected responses.
 */
#pragma once

#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_4600_rundel.h"

namespace devio {

class Feature4600Rundel : public Feature,
                          public FeatureCreator<Feature4600Rundel>,
                          public IFeature4600Rundel {
public:
    Feature4600Rundel(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                      ProtocolType protocol);
    ~Feature4600Rundel() override;

    bool GetInfo(RundelInfo& info) override;
    bool GetMode(RundelMode& mode) override;
    // The reference is not const, so the call may change the caller's object and a temporary
    // cannot be passed. Keep a copy if the requested mode is needed afterwards.
    bool SetMode(RundelMode& mode) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    void onUnexpectedResponse(unsigned function, unsigned swid,
                              const std::vector<Byte>& payload) override;
};

} // namespace devio
