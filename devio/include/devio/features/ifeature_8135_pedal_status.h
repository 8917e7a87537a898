#pragma once

#include <cstdint>
#include <vector>

namespace devio {

// Feature 0x8135: the status of each pedal. Synchronous only, no events.
class IIFeature8135PedalStatus {
public:
    struct PedalStatusEntry {
        std::uint32_t pedal = 0;
        std::uint32_t status = 0;
    };

    virtual ~IIFeature8135PedalStatus() = default;
    // Replaces `entries` on success; a failure leaves them as they were.
    [[nodiscard]] virtual bool GetPedalStatus(std::vector<PedalStatusEntry>& entries) = 0;
};

class IFeature8135PedalStatus : public IIFeature8135PedalStatus {
public:
    ~IFeature8135PedalStatus() override = default;
};

} // namespace devio
