/*
 * Declares a feature that sends control bytes, five kinds of data block and a pre-pairing record
 * to a device, and reads such a record back. Everything is asynchronous: the setters return a
 * future without a value, and the getter's future delivers the record.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devio/core/feature.h"
#include "devio/features/ifeature_1816_halcyn_prepairing.h"

namespace devio {

class Feature1816HalcynPrepairing : public Feature,
                                    public FeatureCreator<Feature1816HalcynPrepairing>,
                                    public IFeature1816HalcynPrepairing {
public:
    Feature1816HalcynPrepairing(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                                ProtocolType protocol);
    ~Feature1816HalcynPrepairing() override;

    future<void> SetControlAsync(std::uint8_t first, std::uint8_t second) override;
    // The block is passed by value, here and in the four setters below, so the request does not
    // depend on the caller's vector staying alive.
    future<void> SetBlock1Async(std::vector<std::uint8_t> block) override;
    future<void> SetBlock2Async(std::vector<std::uint8_t> block) override;
    future<void> SetBlock3Async(std::vector<std::uint8_t> block) override;
    future<void> SetBlock4Async(std::vector<std::uint8_t> block) override;
    future<void> SetBlock5Async(std::vector<std::uint8_t> block) override;
    future<void> SetPrepairingDataAsync(PrepairingData record) override;
    future<PrepairingData> GetPrepairingDataAsync(std::uint8_t selector) override;

private:
    // The future<void> tells the caller when the request is done or has failed, but gives no
    // access to answer bytes.
    future<void> send_and_discard(Byte function, std::vector<Byte> params);
};

} // namespace devio
