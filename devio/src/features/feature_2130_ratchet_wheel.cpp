/*
 * Reads and sets the mode of a ratchet wheel as a 16-bit number and forwards its movement events
 * and mode changes to listeners. The codec functions used here return plain values instead of
 * optionals, so none of these methods has a path for an answer that fails to decode. Movements
 * arrive through onFeatureReport and mode answers not claimed by a call through
 * onUnexpectedResponse; both go out on the same Report interface.
 */
#include "devio/features/feature_2130_ratchet_wheel.h"

#include "devio/features/ratchet_wheel_codec.h"
#include "devio/log/xlog.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature2130RatchetWheel";
namespace codec = ratchet_wheel;
} // namespace

Feature2130RatchetWheel::Feature2130RatchetWheel(int featureId, Byte featureIndex,
                                                 std::shared_ptr<IDevice> device,
                                                 ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature2130RatchetWheel::~Feature2130RatchetWheel() = default;

bool Feature2130RatchetWheel::GetWheelMode(std::uint16_t* divert) {
    // One zero byte beforehand, so that an empty answer reads as mode 0.
    std::vector<Byte> payload(1, 0);
    if (!sendFeatureCommand(codec::functionGetWheelMode, {}, payload, Cached::No))
        return false;
    const std::uint16_t mode = codec::decodeMode(payload);
    // divert may be null; the log line below therefore prints the local mode instead of reading
    // through the pointer.
    store_out(divert, mode);
    xlog_print(k_tag, xlog_level_info, "devio::Feature2130RatchetWheel::GetWheelMode",
               "Feature2130RatchetWheel::GetWheelMode(*divert  = %d, )", mode);
    return true;
}

bool Feature2130RatchetWheel::SetWheelMode(std::uint16_t divert) {
    constexpr const char* where = "devio::Feature2130RatchetWheel::SetWheelMode";
    // A failed set_configured stops the call before the wheel is sent anything.
    if (!set_configured()) {
        xlog_print(k_tag, xlog_level_info, where, "set_configured failed");
        return false;
    }
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionSetWheelMode, codec::encodeMode(divert), payload,
                            Cached::No))
        return false;
    // The device's answer, not the argument.
    xlog_print(k_tag, xlog_level_info, where, "Feature2130RatchetWheel::SetWheelMode(divert = %d)",
               codec::decodeMode(payload));
    // True means that the command succeeded. The mode in the answer is logged but not compared
    // with divert, so a caller that needs certainty reads it back with GetWheelMode.
    return true;
}

void Feature2130RatchetWheel::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function != codec::eventWheelMovement)
        return;
    const codec::Movement m = codec::decodeMovement(payload);
    Producer<IIFeature2130RatchetWheel::Report>::produce(
        [m](IIFeature2130RatchetWheel::Report* r) { r->onWheelMovement(m.signed0, m.signed1); },
        "Feature2130RatchetWheel::Report::onWheelMovement");
}

void Feature2130RatchetWheel::onUnexpectedResponse(unsigned function, unsigned swid,
                                                   const std::vector<Byte>& payload) {
    // Logged before the filter, so answers to other functions leave a trace too although no
    // listener hears of them.
    xlog_print(k_tag, xlog_level_info, "devio::Feature2130RatchetWheel::onUnexpectedResponse",
               "Feature2130RatchetWheel::onUnexpectedResponse(func=%d, swid=0x%x)",
               static_cast<int>(function), swid);
    if (function != codec::functionSetWheelMode)
        return;
    // The new mode is taken straight from the answer, without asking the device again, and handed
    // on with the swid it came with.
    const std::uint16_t mode = codec::decodeMode(payload);
    Producer<IIFeature2130RatchetWheel::Report>::produce(
        [swid, mode](IIFeature2130RatchetWheel::Report* r) { r->onModeChanged(swid, mode); },
        "Feature2130RatchetWheel::Report::onModeChanged");
}

} // namespace devio
