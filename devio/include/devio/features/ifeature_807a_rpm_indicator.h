#pragma once

#include <cstdint>
#include <vector>

#include "devio/core/byte.h"
#include "devio/event/producer.h"

namespace devio {

// Feature 0x807A: a racing device's row of RPM indicator LEDs: its mode, LED values in the
// device's packed format (learned from GetInfo on first need) and three RPM values.
class IIFeature807ARpmIndicator {
public:
    // The device's mode byte, passed through unchanged.
    enum mode : std::uint8_t {};

    class Report {
    public:
        virtual void OnRPMModeChanged(mode m) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature807ARpmIndicator() = default;
    [[nodiscard]] virtual bool GetInfo(std::uint8_t* format, int* second, int* count) = 0;
    [[nodiscard]] virtual bool GetData(std::vector<Byte>* bytes) = 0;
    [[nodiscard]] virtual bool GetMode(std::uint8_t* mode) = 0;
    [[nodiscard]] virtual bool SetMode(int mode, std::uint8_t* result) = 0;
    [[nodiscard]] virtual bool GetLeds(int first, int second, std::vector<unsigned>* values) = 0;
    // `first` and `count` are bytes on the wire: beyond 255 is refused with
    // Vxl20InvalidArgument and nothing is sent.
    [[nodiscard]] virtual bool SetLeds(int first, unsigned count,
                                       const std::vector<unsigned>& values) = 0;
    [[nodiscard]] virtual bool SetRpmValues(int value1, int value2, int value3) = 0;
    [[nodiscard]] virtual bool GetRpmValues(int* value1, int* value2, int* value3) = 0;
};

class IFeature807ARpmIndicator : public IIFeature807ARpmIndicator,
                                 public Producer<IIFeature807ARpmIndicator::Report> {
public:
    ~IFeature807ARpmIndicator() override = default;
};

} // namespace devio
