#pragma once

#include <cstdint>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x4600: a device's dial: its description, its mode read and set, its activity and
// another program's change of its mode as events. The fields are the device's, named by their
// place on the wire. Synchronous only.
class IIFeature4600Rundel {
public:
    struct RundelInfo {
        bool byte0Bit0 = false;
        bool byte0Bit1 = false;
        bool byte0Bit2 = false;
        bool byte0Bit3 = false;
        bool byte0Bit4 = false;
        bool byte0Bit5 = false;
        bool byte1Bit0 = false;
        bool byte1Bit1 = false;
        bool byte1Bit2 = false;
        bool byte1Bit3 = false;
        std::uint32_t word2 = 0;
        std::uint32_t word4 = 0;
    };
    // Each value travels as one byte: only its low byte goes out.
    struct RundelMode {
        std::uint8_t byte0 = 0;
        std::uint8_t byte1 = 0;
        std::uint32_t value2 = 0;
        std::uint32_t value3 = 0;
        std::uint32_t value4 = 0;
    };
    struct RundelEventData {
        std::uint8_t byte0 = 0;
        std::int32_t signed1 = 0;
        std::int32_t signed2 = 0;
        std::uint8_t byte3 = 0;
        std::uint8_t byte4 = 0;
        std::uint8_t byte5 = 0;
        std::uint8_t byte6 = 0;
        std::uint16_t word14 = 0;
    };

    class RundelEvent {
    public:
        virtual void onRundelEvent(RundelEventData data) {}
        // `swid` is the software id of the program that set the mode.
        virtual void onModeChanged(std::uint32_t swid, RundelMode mode) {}
        virtual ~RundelEvent() = default;
    };

    virtual ~IIFeature4600Rundel() = default;
    [[nodiscard]] virtual bool GetInfo(RundelInfo& info) = 0;
    [[nodiscard]] virtual bool GetMode(RundelMode& mode) = 0;
    // Sends `mode` and leaves in it the mode the device answered with.
    [[nodiscard]] virtual bool SetMode(RundelMode& mode) = 0;
};

class IFeature4600Rundel : public IIFeature4600Rundel,
                           public Producer<IIFeature4600Rundel::RundelEvent> {
public:
    ~IFeature4600Rundel() override = default;
};

} // namespace devio
