/*
 * Reads and writes two separate 16-bit gains of feature 8139, each with its own pair of methods,
 * and receives report payloads for the feature.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8139_quaver.h"

namespace devio {

class Feature8139Quaver : public Feature,
                          public FeatureCreator<Feature8139Quaver>,
                          public IFeature8139Quaver {
public:
    Feature8139Quaver(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                      ProtocolType protocol);
    ~Feature8139Quaver() override;

    bool GetGainKF(std::uint16_t* value) override;
    bool SetGainKF(std::uint16_t value) override;
    bool GetGainQV(std::uint16_t* value) override;
    // Has the same signature as SetGainKF, so only the method name decides which gain is written.
    bool SetGainQV(std::uint16_t value) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
