/*
 * Reads which of five keys can be disabled and which are, sets the disabled ones, and handles
 * unexpected responses.
 */
#pragma once

#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_4521_disable_keys.h"

namespace devio {

class Feature4521DisableKeys : public Feature,
                               public FeatureCreator<Feature4521DisableKeys>,
                               public IFeature4521DisableKeys {
public:
    Feature4521DisableKeys(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                           ProtocolType protocol);
    ~Feature4521DisableKeys() override;

    bool GetCapabilities(bool& key4, bool& key3, bool& key2, bool& key1, bool& key0) override;
    bool GetDisabledKeys(bool& key4, bool& key3, bool& key2, bool& key1, bool& key0) override;
    // The keys run from key4 down to key0, as in both getters. All five are bools, so a list
    // written in ascending order compiles and silently mirrors the keys: key4 trades places with
    // key0.
    bool SetDisabledKeys(const bool& key4, const bool& key3, const bool& key2, const bool& key1,
                         const bool& key0) override;

    void onUnexpectedResponse(unsigned function, unsigned swid,
                              const std::vector<Byte>& payload) override;

private:
    // Has the same five outputs as the two public getters, plus the function number and a Cached
    // argument.
    bool get_keys(Byte function, Cached cached, bool& key4, bool& key3, bool& key2, bool& key1,
                  bool& key0);
};

} // namespace devio
