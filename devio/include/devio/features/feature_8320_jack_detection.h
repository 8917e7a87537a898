/*
 * Queries the jacks of feature 8320 for status and availability in one call, and receives report
 * payloads for the same feature; nothing here writes to the device's jacks.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8320_jack_detection.h"

namespace devio {

class Feature8320JackDetection : public Feature,
                                 public FeatureCreator<Feature8320JackDetection>,
                                 public IFeature8320JackDetection {
public:
    Feature8320JackDetection(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                             ProtocolType protocol);
    ~Feature8320JackDetection() override;

    // Both results are signed 16-bit pointers, so the compiler does not notice if status and
    // availability are swapped.
    bool getJackStatus(std::int16_t* jackStatuses, std::int16_t* jackAvailable) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
