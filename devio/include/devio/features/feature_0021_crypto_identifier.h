/*
 * Reads a device's crypto identifier and has the device make a new one, with blocking calls only.
 */
#pragma once

#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_0021_crypto_identifier.h"

namespace devio {

class Feature0021CryptoIdentifier : public Feature,
                                    public FeatureCreator<Feature0021CryptoIdentifier>,
                                    public IFeature0021CryptoIdentifier {
public:
    Feature0021CryptoIdentifier(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                                ProtocolType protocol);
    ~Feature0021CryptoIdentifier() override;

    bool GetIdentifier(std::vector<Byte>& identifier) override;
    // Reports only success or failure. The new identifier has to be read with GetIdentifier, and a
    // copy read earlier should be dropped.
    bool RegenerateIdentifier() override;

    // Another program's regeneration shows up as an answer nobody here asked for.
    void onUnexpectedResponse(unsigned function, unsigned swid,
                              const std::vector<Byte>& payload) override;
};

} // namespace devio
