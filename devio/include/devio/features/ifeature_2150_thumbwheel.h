#pragma once

#include <cstdint>

#include "devio/core/byte.h"
#include "devio/event/producer.h"

namespace devio {

// Feature 0x2150: the thumbwheel's information and status, its reporting mode, its reports
// as events, and the reporting mode that another program set, read again from the device.
// Every output may be null. Synchronous only.
class IIFeature2150Thumbwheel {
public:
    class Event {
    public:
        virtual void OnThumbwheelEvent(std::uint16_t word0, std::uint32_t word2, Byte byte4,
                                       bool byte5Bit1, bool byte5Bit2, bool byte5Bit3) {}
        // After another program (software id `swid`) changed the reporting mode: the mode
        // and flag as read from the device afterwards.
        virtual void OnThumbwheelReportingChanged(std::uint32_t swid, Byte reportingMode,
                                                  Byte reportingFlag) {}
        virtual ~Event() = default;
    };

    virtual ~IIFeature2150Thumbwheel() = default;
    [[nodiscard]] virtual bool GetThumbwheelInfo(std::uint16_t* word0, std::uint16_t* word2,
                                                 bool* byte4Bit0, bool* byte5Bit0, bool* byte5Bit1,
                                                 bool* byte5Bit2, bool* byte5Bit3,
                                                 std::uint16_t* word6) = 0;
    // A reporting mode other than 0 or 1 fails (without an error code) when `reportingMode`
    // is asked for.
    [[nodiscard]] virtual bool GetThumbwheelStatus(bool* reportingMode, bool* reportingFlag,
                                                   bool* byte1Bit1, bool* byte1Bit2) = 0;
    // Marks the device configured first; both bytes are sent unchanged.
    [[nodiscard]] virtual bool SetThumbwheelReporting(Byte reportingMode, Byte reportingFlag) = 0;
};

class IFeature2150Thumbwheel : public IIFeature2150Thumbwheel,
                               public Producer<IIFeature2150Thumbwheel::Event> {
public:
    ~IFeature2150Thumbwheel() override = default;
};

} // namespace devio
