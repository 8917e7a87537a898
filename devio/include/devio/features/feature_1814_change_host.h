/*
 * Declares a feature that reads which host a device uses, switches it to another one, and keeps a
 * cookie per host. Hosts are named by a 16-bit index.
 */
#pragma once

#include <cstdint>
#include <memory>

#include "devio/core/feature.h"
#include "devio/features/ifeature_1814_change_host.h"

namespace devio {

class Feature1814ChangeHost : public Feature,
                              public FeatureCreator<Feature1814ChangeHost>,
                              public IFeature1814ChangeHost {
public:
    Feature1814ChangeHost(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                          ProtocolType protocol);
    ~Feature1814ChangeHost() override;

    bool GetHostInfo(std::int16_t* nbHost, std::int16_t* currHost, std::int16_t* flags) override;
    bool SetCurrentHost(std::int16_t currHost, bool expectReply) override;
    // The pointer to the cookies carries no length, so the size travels in an argument of its own.
    bool GetCookies(std::int16_t* sizeOfCookiesArray, std::int16_t* cookies) override;
    bool SetCookie(std::int16_t hostIndex, std::int16_t cookie) override;
};

} // namespace devio
