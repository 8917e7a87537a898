/*
 * Reads the dial's info and mode, sets the mode, and tells listeners about dial events and mode
 * changes. Info is requested with Cached::Yes and the mode with Cached::No. The same decodeMode
 * serves the answers to GetMode and SetMode and the unexpected set answers, which become
 * onModeChanged events.
 */
#include "devio/features/feature_4600_rundel.h"

#include "devio/features/rundel_codec.h"
#include "devio/log/xlog.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature4600Rundel";
namespace codec = rundel;
} // namespace

Feature4600Rundel::Feature4600Rundel(int featureId, Byte featureIndex,
                                     std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature4600Rundel::~Feature4600Rundel() = default;

bool Feature4600Rundel::GetInfo(RundelInfo& info) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetInfo, {}, payload, Cached::Yes))
        return false;
    info = codec::decodeInfo(payload);
    return true;
}

bool Feature4600Rundel::GetMode(RundelMode& mode) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetMode, {}, payload, Cached::No))
        return false;
    mode = codec::decodeMode(payload);
    return true;
}

// The argument works both ways: it holds the wanted mode on entry and the mode from the device's
// answer after success. When either step fails it is left as it was.
bool Feature4600Rundel::SetMode(RundelMode& mode) {
    // This comes before the command, and when it fails the mode is not sent.
    if (!set_configured()) {
        xlog_print(k_tag, xlog_level_info, "devio::Feature4600Rundel::SetMode",
                   "set_configured failed");
        return false;
    }
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionSetMode, codec::modeParams(mode), payload, Cached::No))
        return false;
    mode = codec::decodeMode(payload);
    return true;
}

void Feature4600Rundel::onFeatureReport(int function, const std::vector<Byte>& payload) {
    // Another event number, or a short activity report, is not the dial's to tell.
    const auto decoded = codec::decodeEvent(function, payload);
    if (!decoded)
        return;
    const RundelEventData data = *decoded;
    Producer<IIFeature4600Rundel::RundelEvent>::produce(
        [data](IIFeature4600Rundel::RundelEvent* e) { e->onRundelEvent(data); },
        "Feature4600Rundel::RundelEvent::onRundelEvent");
}

void Feature4600Rundel::onUnexpectedResponse(unsigned function, unsigned swid,
                                             const std::vector<Byte>& payload) {
    xlog_print(k_tag, xlog_level_info, "devio::Feature4600Rundel::onUnexpectedResponse",
               "Feature4600Rundel::onUnexpectedResponse(func=%d, swid=0x%x)",
               static_cast<int>(function), swid);
    // Of the unexpected answers, one to a set command tells listeners something: its payload is
    // decoded as the new mode and passed on with the swid that came with it. Other functions end
    // with the log line above.
    if (function != codec::functionSetMode)
        return;
    const RundelMode mode = codec::decodeMode(payload);
    Producer<IIFeature4600Rundel::RundelEvent>::produce(
        [swid, mode](IIFeature4600Rundel::RundelEvent* e) { e->onModeChanged(swid, mode); },
        "Feature4600Rundel::RundelEvent::onModeChanged");
}

} // namespace devio
