#pragma once

#include <cstdint>
#include <string>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x8350: per index, a headset's blend mode (microphone gain, headphone volume,
// sidetone blend) and blend levels, with the device's notifications when a level or a mode
// changes. Values are bytes as the device gives them; a mode byte above 2 is carried as it is.
class IIFeature8350MicrophoneBlendAdjust {
public:
    enum Mode : std::uint16_t {
        MicrophoneGain = 0,
        HeadphoneVolume = 1,
        SidetoneBlend = 2,
    };

    class Report {
    public:
        virtual void onMicBlendLevelChanged(int first, int second, int third) {}
        virtual void onMicModeChanged(int first, Mode mode) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature8350MicrophoneBlendAdjust() = default;
    [[nodiscard]] virtual bool GetInfo(std::int32_t& info) = 0;
    [[nodiscard]] virtual bool GetMicBlendLevel(std::uint8_t a, std::uint8_t b, std::int32_t& first,
                                                std::int32_t& second, bool& flag,
                                                std::int32_t& value) = 0;
    [[nodiscard]] virtual bool SetMicBlendLevel(std::uint8_t a, std::uint8_t b, std::uint8_t c,
                                                std::int32_t& first, std::int32_t& second,
                                                bool& flag, std::int32_t& value) = 0;
    [[nodiscard]] virtual bool GetByteSetting(std::int32_t& setting) = 0;
    [[nodiscard]] virtual bool GetBytePair(std::uint8_t a, std::int32_t& first,
                                           std::int32_t& second) = 0;
    [[nodiscard]] virtual bool GetMicMode(std::uint8_t a, std::int32_t& first, Mode& mode) = 0;
    // `result` is the mode the device answers with.
    [[nodiscard]] virtual bool SetMicMode(std::uint8_t a, Mode mode, std::int32_t& first,
                                          Mode& result) = 0;
    // Sends nothing.
    virtual std::string ModeName(Mode mode) = 0;
};

class IFeature8350MicrophoneBlendAdjust
    : public IIFeature8350MicrophoneBlendAdjust,
      public Producer<IIFeature8350MicrophoneBlendAdjust::Report> {
public:
    ~IFeature8350MicrophoneBlendAdjust() override = default;
};

} // namespace devio
