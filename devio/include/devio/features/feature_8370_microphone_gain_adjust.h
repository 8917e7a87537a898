/*
 * Issues the requests of feature 8370, each with byte arguments and int results, and receives its
 * report payloads.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8370_microphone_gain_adjust.h"

namespace devio {

// The method signatures match those of the 8360 class, but the interfaces are unrelated types, so
// a pointer to one cannot stand in for the other.
class Feature8370MicrophoneGainAdjust : public Feature,
                                        public FeatureCreator<Feature8370MicrophoneGainAdjust>,
                                        public IFeature8370MicrophoneGainAdjust {
public:
    Feature8370MicrophoneGainAdjust(int featureId, Byte featureIndex,
                                    std::shared_ptr<IDevice> device, ProtocolType protocol);
    ~Feature8370MicrophoneGainAdjust() override;

    bool GetInfo(int& info) override;
    bool Request1(std::uint8_t a, int& r0, int& r1) override;
    bool Request2(std::uint8_t a, std::uint8_t b, int& r0, int& r1, int& r2, int& r3) override;
    // The results are int references of one type; their order is the only thing that tells them
    // apart.
    bool Request3(std::uint8_t a, std::uint8_t b, std::uint8_t c, int& r0, int& r1,
                  int& r2) override;

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
