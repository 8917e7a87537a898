#pragma once

#include <cstdint>

#include "devio/event/producer.h"

namespace devio {

// Feature 0x8127: the dual clutch's information byte, parameters by selector and settings
// record; the device tells settings changes together with the clutch state. Synchronous only;
// null outputs are not written, and missing answer bytes read as zero.
class IIFeature8127DualClutch {
public:
    // The device's one-byte state codes, passed through.
    enum class DualClutchState : std::uint8_t {};

    class Report {
    public:
        virtual void OnSettingsChanged(bool flag, int first, int second, bool secondFlag,
                                       DualClutchState state, bool last) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature8127DualClutch() = default;
    [[nodiscard]] virtual bool GetInfo(int* info) = 0;
    [[nodiscard]] virtual bool GetParameter(int selector, int* value) = 0;
    [[nodiscard]] virtual bool GetSettings(bool* flag, int* first, int* second,
                                           bool* secondFlag) = 0;
    // The low 8 bits of each are sent.
    [[nodiscard]] virtual bool SetSettings(int flag, int first, int second, int secondFlag) = 0;
};

class IFeature8127DualClutch : public IIFeature8127DualClutch,
                               public Producer<IIFeature8127DualClutch::Report> {
public:
    ~IFeature8127DualClutch() override = default;
};

} // namespace devio
