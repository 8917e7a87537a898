/*
 * Reads a device's configuration cookie and sends a cookie back to mark the configuration
 * complete, each in a blocking and a future form. The class has no field for the cookie, so the
 * caller carries it from one call to the other.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/core/ifeature_0020_config_change.h"

namespace devio {

class Feature0020ConfigChange : public Feature,
                                public FeatureCreator<Feature0020ConfigChange>,
                                public IFeature0020ConfigChange {
public:
    Feature0020ConfigChange(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                            ProtocolType protocol);
    ~Feature0020ConfigChange() override;

    future<GetCookieResponse> GetCookie() override;
    // The future holds no value: it tells only completion or an error.
    future<void> SetComplete(std::uint16_t cookie) override;
    bool GetCookieNow(std::uint16_t* cookie) override;
    bool SetCompleteNow(std::uint16_t cookie) override;

    // Another program's cookie write shows up as an answer nobody here asked for.
    void onUnexpectedResponse(unsigned function, unsigned swid,
                              const std::vector<Byte>& payload) override;
};

} // namespace devio
