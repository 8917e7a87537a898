#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "devio/core/byte.h"
#include "devio/runtime/future.h"

namespace devio {

// Feature 0x8081: colours of individually lit zones, written in 16-byte blocks. Each write is
// offered synchronously (the answer checked), asynchronously (the answer dropped) and as the
// finished report, not sent. An argument with more entries than one block holds is refused
// with WrongSize and nothing is sent: the caller splits larger updates.
class IFeature8081PerKeyLighting {
public:
    using PerKeyInfoBlock = std::array<Byte, 16>;
    struct RgbZone {
        Byte zoneId = 0;
        Byte red = 0;
        Byte green = 0;
        Byte blue = 0;
    };
    struct Rgb {
        Byte red = 0;
        Byte green = 0;
        Byte blue = 0;
    };
    // Up to 5 groups of three bytes: colours of consecutive zones, or the caller's 4-bit deltas.
    struct ConsecutiveRgbZones {
        Byte startZoneId = 0;
        std::vector<std::array<Byte, 3>> groups;
    };
    struct RgbZoneRange {
        Byte firstZoneId = 0;
        Byte lastZoneId = 0;
        Byte red = 0;
        Byte green = 0;
        Byte blue = 0;
    };
    struct RgbZonesSingleValue {
        Rgb color;
        std::vector<Byte> zoneIds; // at most 13
    };
    // The caller's 5-bit delta block, sent as it is; byte 0 is echoed by the answer.
    using DeltaBlock5bit = std::array<Byte, 16>;

    // A zone id that is not compared with the answer.
    static constexpr Byte unchecked_zone = 0xFF;

    virtual ~IFeature8081PerKeyLighting() = default;
    // Sends bytes 0 and 1 of the block; on success the block holds answer bytes 0-15.
    [[nodiscard]] virtual bool GetInfo(PerKeyInfoBlock& block) = 0;

    [[nodiscard]] virtual bool SetIndividualRgbZones(std::vector<RgbZone> zones) = 0;
    [[nodiscard]] virtual bool SetConsecutiveRgbZones(ConsecutiveRgbZones zones) = 0;
    [[nodiscard]] virtual bool
    SetConsecutiveRgbZonesDeltaCompression_5bit(DeltaBlock5bit block) = 0;
    [[nodiscard]] virtual bool
    SetConsecutiveRgbZonesDeltaCompression_4bit(ConsecutiveRgbZones zones) = 0;
    [[nodiscard]] virtual bool SetRangeRgbZones(std::vector<RgbZoneRange> ranges) = 0;
    [[nodiscard]] virtual bool SetRgbZonesSingleValue(RgbZonesSingleValue zones) = 0;
    [[nodiscard]] virtual bool FrameEnd(Byte frameFlags, std::uint16_t frameValueA,
                                        std::uint16_t frameValueB) = 0;

    virtual future<void> SetIndividualRgbZones_Async(std::vector<RgbZone> zones) = 0;
    virtual future<void> SetConsecutiveRgbZones_Async(ConsecutiveRgbZones zones) = 0;
    virtual future<void>
    SetConsecutiveRgbZonesDeltaCompression_5bit_Async(DeltaBlock5bit block) = 0;
    virtual future<void>
    SetConsecutiveRgbZonesDeltaCompression_4bit_Async(ConsecutiveRgbZones zones) = 0;
    virtual future<void> SetRangeRgbZones_Async(std::vector<RgbZoneRange> ranges) = 0;
    virtual future<void> SetRgbZonesSingleValue_Async(RgbZonesSingleValue zones) = 0;
    virtual future<void> FrameEnd_Async(Byte frameFlags, std::uint16_t frameValueA,
                                        std::uint16_t frameValueB) = 0;

    // The finished reports; empty with the thread's last error when none can be made.
    virtual std::vector<Byte> SetIndividualRgbZones_Report(std::vector<RgbZone> zones) = 0;
    virtual std::vector<Byte> SetConsecutiveRgbZones_Report(ConsecutiveRgbZones zones) = 0;
    virtual std::vector<Byte>
    SetConsecutiveRgbZonesDeltaCompression_5bit_Report(DeltaBlock5bit block) = 0;
    virtual std::vector<Byte>
    SetConsecutiveRgbZonesDeltaCompression_4bit_Report(ConsecutiveRgbZones zones) = 0;
    virtual std::vector<Byte> SetRangeRgbZones_Report(std::vector<RgbZoneRange> ranges) = 0;
    virtual std::vector<Byte> SetRgbZonesSingleValue_Report(RgbZonesSingleValue zones) = 0;
    virtual std::vector<Byte> FrameEnd_Report(Byte frameFlags, std::uint16_t frameValueA,
                                              std::uint16_t frameValueB) = 0;
};

} // namespace devio
