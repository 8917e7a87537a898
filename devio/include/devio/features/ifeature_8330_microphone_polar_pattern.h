#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devio/core/byte.h"
#include "devio/event/producer.h"

namespace devio {

// Feature 0x8330: the polar pattern of a microphone, which patterns the device supports, and
// the device's notification when the pattern changes. A byte that names no pattern is Unknown.
class IIFeature8330MicrophonePolarPattern {
public:
    enum PolarPattern : std::uint16_t {
        Unknown = 0,
        Cardioid_Stereo = 1,
        Cardioid_Mono = 2,
        Bidirectional = 3,
        Omnidirectional = 4,
    };

    class Report {
    public:
        virtual void onMicPolarPatternChanged(PolarPattern pattern) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature8330MicrophonePolarPattern() = default;
    // Appends the supported patterns in their order; the list is not cleared first.
    [[nodiscard]] virtual bool getSupportedPolarPatterns(std::vector<PolarPattern>& patterns) = 0;
    [[nodiscard]] virtual bool getPolarPattern(PolarPattern* pattern) = 0;
    // `result` is the pattern the device answers with; `pattern` is sent unchecked.
    [[nodiscard]] virtual bool setPolarPattern(PolarPattern pattern, PolarPattern* result) = 0;
    // These three send nothing.
    virtual std::string polarPatternName(PolarPattern pattern) = 0;
    virtual std::uint16_t polarPatternValue(PolarPattern pattern) = 0;
    virtual PolarPattern polarPatternFromByte(Byte b) = 0;
};

class IFeature8330MicrophonePolarPattern
    : public IIFeature8330MicrophonePolarPattern,
      public Producer<IIFeature8330MicrophonePolarPattern::Report> {
public:
    ~IFeature8330MicrophonePolarPattern() override = default;
};

} // namespace devio
