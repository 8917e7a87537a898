#pragma once

#include <cstdint>
#include <vector>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x8370: a headset's microphone gain adjustment. One information byte, three requests of
// one, two and three bytes whose answers are passed through byte by byte, and the device's
// level notification. What the bytes stand for is the device's business.
class IIFeature8370MicrophoneGainAdjust {
public:
    class Report {
    public:
        // `flag` is set only for a byte of exactly 1; `levels` are the notification's bytes
        // from 2 on.
        virtual void onMicLevelChanged(int first, bool flag, std::vector<int> levels) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature8370MicrophoneGainAdjust() = default;
    [[nodiscard]] virtual bool GetInfo(int& info) = 0;
    [[nodiscard]] virtual bool Request1(std::uint8_t a, int& r0, int& r1) = 0;
    [[nodiscard]] virtual bool Request2(std::uint8_t a, std::uint8_t b, int& r0, int& r1, int& r2,
                                        int& r3) = 0;
    [[nodiscard]] virtual bool Request3(std::uint8_t a, std::uint8_t b, std::uint8_t c, int& r0,
                                        int& r1, int& r2) = 0;
};

class IFeature8370MicrophoneGainAdjust
    : public IIFeature8370MicrophoneGainAdjust,
      public Producer<IIFeature8370MicrophoneGainAdjust::Report> {
public:
    ~IFeature8370MicrophoneGainAdjust() override = default;
};

} // namespace devio
