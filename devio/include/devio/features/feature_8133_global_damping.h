/*
 * Reads and writes the one signed value of feature 8133, with onFeatureReport as the entry for
 * report payloads.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8133_global_damping.h"

namespace devio {

class Feature8133GlobalDamping : public Feature,
                                 public FeatureCreator<Feature8133GlobalDamping>,
                                 public IFeature8133GlobalDamping {
public:
    Feature8133GlobalDamping(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                             ProtocolType protocol);
    ~Feature8133GlobalDamping() override;

    // The result is a reference, so the caller must supply a variable; the 8131 getter, otherwise
    // alike, takes a pointer.
    bool GetGlobalDamping(std::int16_t& value) override;
    // The parameter is wider than the 16-bit result of the getter, so the argument reaches the
    // method before any narrowing.
    bool SetGlobalDamping(int value) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
