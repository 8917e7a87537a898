#pragma once

#include <cstdint>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x6100: a touch pad's raw data. The host reads the pad's description and its
// raw-report state and sets the state; the device reports two touch points at a time.
// Synchronous only.
class IIFeature6100TouchPadRawXY {
public:
    // The pad's description. Bytes 10 and 11 and bits 1-7 of byte 9 are not decoded.
    struct TouchPadInfo {
        std::uint16_t word0 = 0;
        std::uint16_t word2 = 0;
        std::uint8_t byte4 = 0;
        std::uint8_t byte5 = 0;
        std::uint8_t byte6 = 0;
        std::uint8_t byte7 = 0;
        std::uint8_t byte8 = 0;
        bool byte9Bit0 = false;
        std::uint8_t byte12 = 0;
        std::uint16_t word13 = 0;
        std::uint8_t byte15 = 0;
    };

    // Two touch points of one report. Coordinates are signed 14-bit values (-8192 to 8191);
    // the extra fields are always 0.
    struct DualXYData {
        std::uint16_t word0 = 0;
        std::int32_t extra1a = 0;
        std::int32_t extra1b = 0;
        std::int32_t x1 = 0;
        std::int32_t y1 = 0;
        std::int32_t byte6 = 0;
        std::int32_t byte7 = 0;
        std::int32_t byte8High = 0;
        std::int32_t extra2a = 0;
        std::int32_t extra2b = 0;
        std::int32_t x2 = 0;
        std::int32_t y2 = 0;
        std::int32_t byte13 = 0;
        std::int32_t byte14 = 0;
        std::int32_t byte15High = 0;
        bool byte8Bit0 = false;
        bool byte8Bit1 = false;
        bool byte8Bit2 = false;
        bool byte8Bit3 = false;
        std::int32_t byte15Low = 0;
    };

    class Report {
    public:
        virtual ~Report() = default;
        virtual void onDualXYData(DualXYData data) {}
        // Another program (software id `swid`) set the raw-report state.
        virtual void onModeChanged(std::uint32_t swid) {}
    };

    virtual ~IIFeature6100TouchPadRawXY() = default;
    // `info` may be null: the request still goes out and a full answer gives true.
    [[nodiscard]] virtual bool GetTouchPadInfo(TouchPadInfo* info) = 0;
    // `state` may be null.
    [[nodiscard]] virtual bool GetRawReportState(std::uint8_t* state) = 0;
    // Marks the device configured first; only the low 8 bits of `state` are sent.
    [[nodiscard]] virtual bool SetRawReportStateNow(int state) = 0;
};

class IFeature6100TouchPadRawXY : public IIFeature6100TouchPadRawXY,
                                  public Producer<IIFeature6100TouchPadRawXY::Report> {
public:
    ~IFeature6100TouchPadRawXY() override = default;
};

} // namespace devio
