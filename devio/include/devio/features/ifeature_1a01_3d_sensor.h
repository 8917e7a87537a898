#pragma once

#include <cstdint>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x1A01: a three-axis sensor. One block of sensor parameters written and read back,
// a setting byte read and written, a value byte read, and two kinds of three-value
// notifications. Synchronous only. What the fields mean is the device's business.
class IIFeature1A013DSensor {
public:
    // Raw X/Y/Z samples (notification 0).
    class RawXYZReport {
    public:
        virtual void onRawXYZReport(std::int16_t x, std::int16_t y, std::int16_t z) {}
        virtual ~RawXYZReport() = default;
    };
    // The second three-value report (notification 1).
    class Notif1Report {
    public:
        virtual void onNotif1(std::int16_t first, std::int16_t second, std::int16_t third) {}
        virtual ~Notif1Report() = default;
    };
    // Has a producer, but no notification produces it.
    class Notif2Report {
    public:
        virtual ~Notif2Report() = default;
    };

    virtual ~IIFeature1A013DSensor() = default;
    // False with CommandResponseTooShort when the answer holds fewer than 12 bytes.
    [[nodiscard]] virtual bool SetParameters(std::uint8_t a, std::uint8_t b, std::uint16_t c,
                                             std::uint8_t d, std::uint8_t e, std::uint16_t f,
                                             std::uint16_t g, std::uint16_t h) = 0;
    // The block without its leading byte. Any output may be null; on failure none is written.
    [[nodiscard]] virtual bool GetParameters(std::uint8_t* b, std::uint16_t* c, std::uint8_t* d,
                                             std::uint8_t* e, std::uint16_t* f, std::uint16_t* g,
                                             std::uint16_t* h) = 0;
    // `value` may be null.
    [[nodiscard]] virtual bool GetSetting(std::uint8_t* value) = 0;
    // The answer is not looked at.
    [[nodiscard]] virtual bool SetSetting(std::uint8_t value) = 0;
    // `value` may be null.
    [[nodiscard]] virtual bool GetValue(std::uint8_t* value) = 0;
};

class IFeature1A013DSensor : public IIFeature1A013DSensor,
                             public Producer<IIFeature1A013DSensor::RawXYZReport>,
                             public Producer<IIFeature1A013DSensor::Notif1Report>,
                             public Producer<IIFeature1A013DSensor::Notif2Report> {
public:
    ~IFeature1A013DSensor() override = default;
};

} // namespace devio
