#pragma once

#include <cstdint>
#include <vector>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x9001: the test feature of devices built on the PMW3816 optical sensor. Bytes read
// and written by a selector, four commands without parameters, one 16-bit value, and two
// notifications: a tracking report and a frame capture passed on whole. Synchronous only; what
// the selectors and commands do is the sensor's business.
class IIFeature9001TestPMW3816 {
public:
    class Event {
    public:
        // Notification 0. The first two words come low byte first, the last three high byte
        // first; byte 12 of the report, always 0, is not passed on.
        virtual void OnTrackingReport(std::uint16_t word0, std::uint16_t word2, std::uint8_t byte4,
                                      std::uint8_t byte5, std::uint8_t byte6, std::uint8_t byte7,
                                      std::uint16_t word8, std::uint16_t word10,
                                      std::uint8_t byte13, std::uint16_t word14) {}
        // Notification 1: a copy of the report's bytes.
        virtual void OnFrameCaptureReport(std::vector<std::uint8_t> data) {}
        virtual ~Event() = default;
    };

    virtual ~IIFeature9001TestPMW3816() = default;
    // `value` may be null.
    [[nodiscard]] virtual bool GetValue(std::uint8_t selector, std::uint8_t* value) = 0;
    [[nodiscard]] virtual bool SetValue(std::uint8_t selector, std::uint8_t value) = 0;
    [[nodiscard]] virtual bool Command2() = 0;
    [[nodiscard]] virtual bool Command3() = 0;
    [[nodiscard]] virtual bool SetWord(std::uint16_t value) = 0;
    [[nodiscard]] virtual bool Command5() = 0;
    [[nodiscard]] virtual bool Command6() = 0;
};

class IFeature9001TestPMW3816 : public IIFeature9001TestPMW3816,
                                public Producer<IIFeature9001TestPMW3816::Event> {
public:
    ~IFeature9001TestPMW3816() override = default;
};

} // namespace devio
