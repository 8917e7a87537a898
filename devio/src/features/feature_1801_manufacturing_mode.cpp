/*
 * Passes raw manufacturing commands to the device, with the caller choosing both the function
 * number and the parameter bytes. A command has to pass a range check before sending and an answer
 * check afterwards, and each failed check sets the last error. Events are forwarded to listeners
 * undecoded.
 */
#include "devio/features/feature_1801_manufacturing_mode.h"

#include "devio/features/manufacturing_mode_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature1801ManufacturingMode";
namespace codec = manufacturing_mode;
} // namespace

Feature1801ManufacturingMode::Feature1801ManufacturingMode(int featureId, Byte featureIndex,
                                                           std::shared_ptr<IDevice> device,
                                                           ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1801ManufacturingMode::~Feature1801ManufacturingMode() = default;

bool Feature1801ManufacturingMode::SendManufacturingCommand(std::uint8_t functionId,
                                                            std::vector<Byte> params,
                                                            std::vector<Byte>* response) {
    // The function number comes from the caller and not from a codec constant, so it is tested
    // first. By the range given in the log text, 15 is sent and 16 is refused.
    if (!codec::functionFits(functionId)) {
        xlog_print(k_tag, xlog_level_warning,
                   "devio::Feature1801ManufacturingMode::SendManufacturingCommand",
                   "function %u does not fit a report (0-15), nothing sent", functionId);
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    std::vector<Byte> payload;
    if (!sendFeatureCommand(functionId, params, payload, Cached::No))
        return false;
    // Unlike the send failure above, a refused answer needs its error set here. The response is
    // not touched in that case.
    const ErrorCode checked = codec::checkAnswer(payload);
    if (checked != ErrorCode::Success) {
        set_last_error(checked);
        return false;
    }
    // A null response drops the bytes, but the answer has been checked all the same.
    if (response)
        *response = std::move(payload);
    return true;
}

void Feature1801ManufacturingMode::onFeatureReport(int function, const std::vector<Byte>& payload) {
    const std::int32_t event = function;
    // Both values are captured by copy, so the lambda does not rely on the caller's payload
    // staying alive.
    Producer<IIFeature1801ManufacturingMode::GenericResponse>::produce(
        [event, payload](IIFeature1801ManufacturingMode::GenericResponse* r) {
            r->onTestResponse(event, payload);
        },
        "Feature1801ManufacturingMode::GenericResponse::onTestResponse");
}

} // namespace devio
