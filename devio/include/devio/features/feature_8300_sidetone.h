/*
 * Reads and writes the sidetone level and mute state of feature 8300, and receives its report
 * payloads.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8300_sidetone.h"

namespace devio {

class Feature8300Sidetone : public Feature,
                            public FeatureCreator<Feature8300Sidetone>,
                            public IFeature8300Sidetone {
public:
    Feature8300Sidetone(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                        ProtocolType protocol);
    ~Feature8300Sidetone() override;

    bool getSidetoneLevel(std::int32_t* level) override;
    // The level is read as 32 bits but written as a byte. An int argument is narrowed into a
    // temporary first, so 300 arrives as 44.
    bool setSidetoneLevel(const std::uint8_t& level) override;
    // A bare pointer carries no size, so the method cannot check how many values the caller's
    // buffer holds.
    bool getSidetoneMute(std::int32_t* statuses) override;
    bool setSidetoneMute(std::uint8_t first, std::uint8_t second) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
