#pragma once

#include <array>

#include "devio/core/byte.h"
#include "devio/event/producer.h"

namespace devio {

// Feature 0x2240: surface tuning's information block and tuning bytes, five parameterless
// device functions, and the ends of the shutter and squal calibrations as events.
// Synchronous only.
class IIFeature2240SurfaceTuning {
public:
    class Report {
    public:
        // `success` is true when the report's status byte is 0.
        virtual void onShutterCalibrationDone(bool success, Byte byte1) {}
        virtual void onSqualCalibrationDone(bool success, Byte byte1, Byte byte2) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature2240SurfaceTuning() = default;
    // A null buffer fails at once, nothing sent; the buffer is written only on success. An
    // answer of 2 to 8 bytes fails without an error code.
    [[nodiscard]] virtual bool GetSurfaceTuningInfo(std::array<Byte, 9>* info) = 0;
    // A null buffer fails at once, nothing sent.
    [[nodiscard]] virtual bool SetSurfaceTuning(const std::array<Byte, 3>* tuning) = 0;
    [[nodiscard]] virtual bool RunCommand2() = 0;
    [[nodiscard]] virtual bool RunCommand3() = 0;
    [[nodiscard]] virtual bool RunCommand4() = 0;
    [[nodiscard]] virtual bool RunCommand5() = 0;
    [[nodiscard]] virtual bool RunCommand6() = 0;
};

class IFeature2240SurfaceTuning : public IIFeature2240SurfaceTuning,
                                  public Producer<IIFeature2240SurfaceTuning::Report> {
public:
    ~IFeature2240SurfaceTuning() override = default;
};

} // namespace devio
