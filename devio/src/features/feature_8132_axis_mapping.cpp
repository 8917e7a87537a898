/*
 * Reads and changes which report axis each device axis is mapped to, and tells listeners when the
 * device reports a new mapping. Only the axis count may come from the cache; axis details and
 * mappings are asked of the device each time, so a change shows in the next read. Setters and
 * getters share no stored state here.
 */
#include "devio/features/feature_8132_axis_mapping.h"

#include "devio/features/wheel_tuning_codec.h"

namespace devio {

namespace {
namespace codec = axis_mapping;
} // namespace

Feature8132AxisMapping::Feature8132AxisMapping(int featureId, Byte featureIndex,
                                               std::shared_ptr<IDevice> device,
                                               ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8132AxisMapping::~Feature8132AxisMapping() = default;

// A device's answer always fills its report, so these reads set no code of their own; an answer
// shorter than the layout (none comes from a device) reads as zeros past its end.
bool Feature8132AxisMapping::GetAxisCount(std::uint8_t* count) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetAxisCount, {}, payload, Cached::Yes))
        return false;
    // The decoder's result is dereferenced without a test, which relies on payload_of_length
    // having brought the answer to countLength first. Keep the two together, here and in the two
    // reads below.
    store_out(count, *codec::decodeCount(payload_of_length(payload, codec::countLength)));
    return true;
}

bool Feature8132AxisMapping::GetAxisInfo(std::uint8_t axis, AxisInfo* info) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetAxisInfo, {axis}, payload, Cached::No))
        return false;
    const codec::AxisInfo d = *codec::decodeAxisInfo(payload_of_length(payload, codec::infoLength));
    // With a null info the command is still sent, and the result tells only whether it succeeded.
    if (info) {
        info->axis = d.axis;
        info->secondByte = d.secondByte;
        info->fourthByte = d.fourthByte;
        info->thirdByte = d.thirdByte;
        info->lastWord = d.lastWord;
    }
    return true;
}

bool Feature8132AxisMapping::GetReportAxis(std::uint8_t axis, std::uint8_t* reportAxis) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetReportAxis, {axis}, payload, Cached::No))
        return false;
    store_out(reportAxis,
              *codec::decodeReportAxis(payload_of_length(payload, codec::reportAxisLength)));
    return true;
}

bool Feature8132AxisMapping::SetReportAxis(std::uint8_t axis, std::uint8_t reportAxis) {
    // The answer to the set command is not examined: success means the command went through, and
    // the mapping is not read back.
    std::vector<Byte> ignored;
    return sendFeatureCommand(codec::functionSetReportAxis, {axis, reportAxis}, ignored,
                              Cached::No);
}

void Feature8132AxisMapping::onFeatureReport(int function, const std::vector<Byte>& payload) {
    // decodeUpdate sees only the bytes, not the function number, so other reports must be turned
    // away before it runs.
    if (function != codec::eventReportAxisUpdated)
        return;
    const auto update = codec::decodeUpdate(payload);
    if (!update)
        return;
    const codec::Update u = *update;
    Producer<IIFeature8132AxisMapping::Event>::produce(
        [u](IIFeature8132AxisMapping::Event* e) { e->OnReportAxisUpdated(u.axis, u.reportAxis); },
        "IFeature8132AxisMapping::Report::OnReportAxisUpdated");
}

} // namespace devio
