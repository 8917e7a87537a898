/*
 * Reads and writes surface tuning data, sends five commands without parameters, and passes
 * calibration results on to listeners. Requests go through sendFeatureCommand, with the
 * surface_tuning codec packing and unpacking the bytes. Calibration results arrive separately in
 * onFeatureReport, which turns them into Report callbacks.
 */
#include "devio/features/feature_2240_surface_tuning.h"

#include "devio/features/surface_tuning_codec.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
namespace codec = surface_tuning;
} // namespace

Feature2240SurfaceTuning::Feature2240SurfaceTuning(int featureId, Byte featureIndex,
                                                   std::shared_ptr<IDevice> device,
                                                   ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature2240SurfaceTuning::~Feature2240SurfaceTuning() = default;

bool Feature2240SurfaceTuning::GetSurfaceTuningInfo(std::array<Byte, 9>* info) {
    if (!info)
        return false;
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetSurfaceTuningInfo, {}, payload, Cached::No))
        return false;
    // The length is tested before decoding so that a short answer leaves CommandResponseTooShort
    // as the last error. *info is written after both checks, so a failed call leaves it as it was.
    if (payload.size() < codec::infoMinimum) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    const auto decoded = codec::decodeInfo(payload);
    if (!decoded)
        return false;
    *info = *decoded;
    return true;
}

bool Feature2240SurfaceTuning::SetSurfaceTuning(const std::array<Byte, 3>* tuning) {
    if (!tuning)
        return false;
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetSurfaceTuning, codec::encodeTuning(*tuning),
                              payload, Cached::No);
}

// Shared by RunCommand2 to RunCommand6, whose digit is the function number sent. The result tells
// whether the command succeeded; the bytes of the answer are dropped.
bool Feature2240SurfaceTuning::run_command(Byte function) {
    std::vector<Byte> payload;
    return sendFeatureCommand(function, {}, payload, Cached::No);
}

bool Feature2240SurfaceTuning::RunCommand2() {
    return run_command(2);
}
bool Feature2240SurfaceTuning::RunCommand3() {
    return run_command(3);
}
bool Feature2240SurfaceTuning::RunCommand4() {
    return run_command(4);
}
bool Feature2240SurfaceTuning::RunCommand5() {
    return run_command(5);
}
bool Feature2240SurfaceTuning::RunCommand6() {
    return run_command(6);
}

void Feature2240SurfaceTuning::onFeatureReport(int function, const std::vector<Byte>& payload) {
    // Both events share one payload layout, so decoding comes before the event number is looked
    // at, and a payload that does not decode produces no callback.
    const auto c = codec::decodeCalibration(payload);
    if (!c)
        return;
    // The lambdas capture this copy by value, so they hold no reference to payload or to the local
    // optional.
    const codec::Calibration v = *c;
    if (function == codec::eventShutterCalibrationDone) {
        Producer<IIFeature2240SurfaceTuning::Report>::produce(
            [v](IIFeature2240SurfaceTuning::Report* r) {
                r->onShutterCalibrationDone(v.success, v.byte1);
            },
            "Feature2240SurfaceTuning::Report::onShutterCalibrationDone");
    } else if (function == codec::eventSqualCalibrationDone) {
        Producer<IIFeature2240SurfaceTuning::Report>::produce(
            [v](IIFeature2240SurfaceTuning::Report* r) {
                r->onSqualCalibrationDone(v.success, v.byte1, v.byte2);
            },
            "Feature2240SurfaceTuning::Report::onSqualCalibrationDone");
    }
}

} // namespace devio
