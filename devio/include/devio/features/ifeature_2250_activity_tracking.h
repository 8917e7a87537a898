#pragma once

#include <cstdint>

#include "devio/core/byte.h"
#include "devio/event/producer.h"

namespace devio {

// Feature 0x2250: the activity analysis mode and its four counters, and another program's
// set of the mode and read of the counters as events. Synchronous only.
class IIFeature2250ActivityTracking {
public:
    class Event {
    public:
        virtual void onModeChanged(std::uint32_t swid, bool enabled) {}
        virtual void onDataFetched(std::uint32_t swid, std::uint32_t posX, std::uint32_t negX,
                                   std::uint32_t posY, std::uint32_t negY) {}
        virtual ~Event() = default;
    };

    virtual ~IIFeature2250ActivityTracking() = default;
    // `byte1Bit0` may be null.
    [[nodiscard]] virtual bool getAnalysisMode(bool& enabled, bool* byte1Bit0) = 0;
    // Marks the device configured first; the byte goes out unchanged.
    [[nodiscard]] virtual bool setAnalysisMode(Byte mode) = 0;
    [[nodiscard]] virtual bool getAnalysisData(std::uint32_t& posX, std::uint32_t& negX,
                                               std::uint32_t& posY, std::uint32_t& negY) = 0;
};

class IFeature2250ActivityTracking : public IIFeature2250ActivityTracking,
                                     public Producer<IIFeature2250ActivityTracking::Event> {
public:
    ~IFeature2250ActivityTracking() override = default;
};

} // namespace devio
