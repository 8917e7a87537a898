#pragma once

#include <cstdint>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x8132: the axes of a racing device, the device's description of each, and the
// report axis each one is mapped to, with the notification of a changed mapping.
class IIFeature8132AxisMapping {
public:
    // The device's description of an axis, passed through as it comes (bytes 0 to 3, then the
    // big-endian word of bytes 4-5).
    struct AxisInfo {
        std::uint8_t axis = 0;
        std::uint8_t secondByte = 0;
        std::uint32_t fourthByte = 0;
        std::uint8_t thirdByte = 0;
        std::uint16_t lastWord = 0;
    };

    class Event {
    public:
        virtual void OnReportAxisUpdated(unsigned char axis, unsigned char reportAxis) {}
        virtual ~Event() = default;
    };

    virtual ~IIFeature8132AxisMapping() = default;
    [[nodiscard]] virtual bool GetAxisCount(std::uint8_t* count) = 0;
    [[nodiscard]] virtual bool GetAxisInfo(std::uint8_t axis, AxisInfo* info) = 0;
    [[nodiscard]] virtual bool GetReportAxis(std::uint8_t axis, std::uint8_t* reportAxis) = 0;
    [[nodiscard]] virtual bool SetReportAxis(std::uint8_t axis, std::uint8_t reportAxis) = 0;
};

class IFeature8132AxisMapping : public IIFeature8132AxisMapping,
                                public Producer<IIFeature8132AxisMapping::Event> {
public:
    ~IFeature8132AxisMapping() override = default;
};

} // namespace devio
