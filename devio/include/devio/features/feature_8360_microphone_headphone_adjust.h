/*
 * Issues the requests of feature 8360, each with byte arguments and int results, and receives its
 * report payloads.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_8360_microphone_headphone_adjust.h"

namespace devio {

class Feature8360MicrophoneHeadphoneAdjust
    : public Feature,
      public FeatureCreator<Feature8360MicrophoneHeadphoneAdjust>,
      public IFeature8360MicrophoneHeadphoneAdjust {
public:
    Feature8360MicrophoneHeadphoneAdjust(int featureId, Byte featureIndex,
                                         std::shared_ptr<IDevice> device, ProtocolType protocol);
    ~Feature8360MicrophoneHeadphoneAdjust() override;

    bool GetInfo(int& info) override;
    bool Request1(std::uint8_t a, int& r0, int& r1) override;
    // Request1 gives two results, this one four and Request3 three, so the number of results does
    // not grow with the number of arguments.
    bool Request2(std::uint8_t a, std::uint8_t b, int& r0, int& r1, int& r2, int& r3) override;
    bool Request3(std::uint8_t a, std::uint8_t b, std::uint8_t c, int& r0, int& r1,
                  int& r2) override;

    // Returns nothing, so a payload that cannot be used is not signalled to the caller through
    // this method.
    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

} // namespace devio
