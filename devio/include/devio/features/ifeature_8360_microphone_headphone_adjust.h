#pragma once

#include <cstdint>
#include <vector>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x8360: a headset's microphone headphone adjustment. One information byte, three requests
// of one, two and three bytes whose answers are passed through byte by byte, and the device's level
// notification. What the bytes stand for is the device's business.
class IIFeature8360MicrophoneHeadphoneAdjust {
public:
    class Report {
    public:
        // `flag` is set only for a byte of exactly 1; `levels` are the notification's bytes
        // from 2 on.
        virtual void onJackLevelChanged(int first, bool flag, std::vector<int> levels) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature8360MicrophoneHeadphoneAdjust() = default;
    [[nodiscard]] virtual bool GetInfo(int& info) = 0;
    [[nodiscard]] virtual bool Request1(std::uint8_t a, int& r0, int& r1) = 0;
    [[nodiscard]] virtual bool Request2(std::uint8_t a, std::uint8_t b, int& r0, int& r1, int& r2,
                                        int& r3) = 0;
    [[nodiscard]] virtual bool Request3(std::uint8_t a, std::uint8_t b, std::uint8_t c, int& r0,
                                        int& r1, int& r2) = 0;
};

class IFeature8360MicrophoneHeadphoneAdjust
    : public IIFeature8360MicrophoneHeadphoneAdjust,
      public Producer<IIFeature8360MicrophoneHeadphoneAdjust::Report> {
public:
    ~IFeature8360MicrophoneHeadphoneAdjust() override = default;
};

} // namespace devio
