#pragma once

#include <cstdint>
#include <vector>

#include "devio/core/byte.h"
#include "devio/event/producer.h"

namespace devio {

// Feature 0x2121: the high-resolution wheel's capability, its mode, the ratchet switch and a
// block of analytics data; the wheel's reports and other programs' mode sets and analytics
// reads as events. Every output may be null; the others are written only on success.
// Synchronous only.
class IIFeature2121HiResWheel {
public:
    class Report {
    public:
        // Another program (software id `swid`) read the 16 analytics bytes.
        virtual void onGetAnalyticsData(unsigned int swid, std::vector<Byte> data) {}
        // One wheel report: a flag, a 4-bit value and two signed movement values.
        virtual void onWheelMovement(bool flag, unsigned int value, int first, int second) {}
        virtual ~Report() = default;
    };
    class SettingChange {
    public:
        // Another program set the wheel mode.
        virtual void onSettingChange(unsigned int swid, bool F0, bool F1, bool F2, unsigned int V1,
                                     unsigned int V2, bool F3) {}
        virtual ~SettingChange() = default;
    };
    class RatchetSwitch {
    public:
        virtual void onRatchetSwitch(bool state) {}
        virtual ~RatchetSwitch() = default;
    };

    virtual ~IIFeature2121HiResWheel() = default;
    // Answered from the device's response cache after the first time.
    [[nodiscard]] virtual bool GetWheelCapability(std::int32_t* C0, bool* K0, bool* K1, bool* K2,
                                                  bool* K3, bool* K4, std::int32_t* C2,
                                                  std::int32_t* C3) = 0;
    [[nodiscard]] virtual bool GetWheelMode(bool* F0, bool* F1, std::int32_t* V1,
                                            std::int32_t* V2) = 0;
    [[nodiscard]] virtual bool GetWheelMode(bool* F0, bool* F1, bool* F2, std::int32_t* V1,
                                            std::int32_t* V2, bool* F3) = 0;
    // F2 and F3 go out as 0. Marks the device configured first; the outputs receive the mode
    // as the device reports it after the change. Only the low 8 bits of V1 and V2 are sent.
    [[nodiscard]] virtual bool SetWheelMode(bool F0, bool F1, std::int32_t V1, std::int32_t V2,
                                            bool* F0Out, bool* F1Out, std::int32_t* V1Out,
                                            std::int32_t* V2Out) = 0;
    [[nodiscard]] virtual bool SetWheelMode(bool F0, bool F1, bool F2, std::int32_t V1,
                                            std::int32_t V2, bool F3, bool* F0Out, bool* F1Out,
                                            bool* F2Out, std::int32_t* V1Out, std::int32_t* V2Out,
                                            bool* F3Out) = 0;
    [[nodiscard]] virtual bool GetRatchetSwitchState(bool* state) = 0;
    // Replaces `data` with every byte of the answer (16 or more).
    [[nodiscard]] virtual bool GetAnalyticsData(std::vector<Byte>* data) = 0;
};

class IFeature2121HiResWheel : public IIFeature2121HiResWheel,
                               public Producer<IIFeature2121HiResWheel::Report>,
                               public Producer<IIFeature2121HiResWheel::SettingChange>,
                               public Producer<IIFeature2121HiResWheel::RatchetSwitch> {
public:
    ~IFeature2121HiResWheel() override = default;
};

} // namespace devio
