#pragma once

#include <cstdint>
#include <vector>

#include "devio/runtime/future.h"

namespace devio {

// One prepairing record: its leading byte, then the rest of its bytes.
struct PrepairingData {
    std::uint8_t selector = 0;
    std::vector<std::uint8_t> data;
};

// Feature 0x1816: the device's side of Halcyn prepairing, through which the host writes the
// records that pair the device with a receiver in advance. Every operation is asynchronous;
// blocks are passed through unchanged and unchecked, whatever their length. No events.
class IFeature1816HalcynPrepairing {
public:
    virtual ~IFeature1816HalcynPrepairing() = default;

    virtual future<void> SetControlAsync(std::uint8_t first, std::uint8_t second) = 0;
    virtual future<void> SetBlock1Async(std::vector<std::uint8_t> block) = 0;
    virtual future<void> SetBlock2Async(std::vector<std::uint8_t> block) = 0;
    virtual future<void> SetBlock3Async(std::vector<std::uint8_t> block) = 0;
    virtual future<void> SetBlock4Async(std::vector<std::uint8_t> block) = 0;
    virtual future<void> SetBlock5Async(std::vector<std::uint8_t> block) = 0;
    // Sends the selector, then the data.
    virtual future<void> SetPrepairingDataAsync(PrepairingData record) = 0;
    // A short answer reads as zeros: the data holds at least 15 bytes.
    virtual future<PrepairingData> GetPrepairingDataAsync(std::uint8_t selector) = 0;
};

} // namespace devio
