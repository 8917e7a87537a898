/*
 * Sends the start command, the data packets and the restart of a DFU, and publishes packet
 * statuses. The methods returning futures do the sending, and the bool versions wait on them.
 * send_packet is the common path for packets: DFUSendPacketAsync turns the answer into an
 * onDfuStatus report, while DFUSendPacketAsync_WithResult returns it to the caller instead.
 * Notifications from the device reach the same onDfuStatus listeners through onFeatureReport. The
 * status byte is passed on unjudged, so whoever receives it must check it.
 */
#include "devio/features/feature_00d0_dfu.h"

#include <utility>

#include "devio/features/dfu_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {

constexpr const char* k_tag = "Feature00d0DFU";
namespace codec = dfu;

// The answer taken as it comes: the core hands 16 payload bytes, and the caller judges the
// status byte.
IIFeature00d0DFU::DfuCmdDataResult dfuDecodeAnswer(future<std::vector<Byte>> answer) {
    IIFeature00d0DFU::DfuCmdDataResult result;
    // The data must be filled in first, as the status is read from it. If the request failed,
    // get() throws and the returned future carries the failure.
    result.data = answer.get();
    result.status = codec::statusOf(result.data);
    return result;
}

} // namespace

Feature00d0DFU::Feature00d0DFU(int featureId, Byte featureIndex, std::shared_ptr<IDevice> device,
                               ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature00d0DFU::~Feature00d0DFU() = default;

future<IIFeature00d0DFU::DfuCmdDataResult> Feature00d0DFU::DfuStart(std::vector<Byte> start) {
    future<std::vector<Byte>> answer = send(codec::functionStart, start, Cached::No, {}, {}, 0, 0);
    answer.set_executor(immediate_executor());
    return answer.then(&dfuDecodeAnswer, "");
}

bool Feature00d0DFU::DfuStart(std::vector<Byte> start, std::int32_t* status,
                              std::vector<Byte>* data) {
    DfuCmdDataResult result;
    // Passing one argument picks the overload that returns a future, so this is not recursion.
    // True means an answer came; its status must still be checked.
    if (!wait_feature_result(DfuStart(std::move(start)), &result))
        return false;
    if (status)
        *status = result.status;
    if (data)
        *data = std::move(result.data);
    return true;
}

future<IIFeature00d0DFU::DfuCmdDataResult>
Feature00d0DFU::send_packet(std::uint32_t number, std::vector<Byte> packet, const char* caller) {
    xlog_print(k_tag, xlog_level_info, caller, "DFUSendPacket:Sending packet : 0x%04x", number);
    future<std::vector<Byte>> answer =
        send(codec::packetFunction(number), packet, Cached::No, {}, {}, 0, 0);
    answer.set_executor(immediate_executor());
    return answer.then(&dfuDecodeAnswer, "");
}

future<void> Feature00d0DFU::DFUSendPacketAsync(std::uint32_t index, std::vector<Byte> packet) {
    // The codec turns the caller's index into the number used for the request, the log and the
    // report alike.
    const std::uint32_t number = codec::packetNumber(index);
    future<DfuCmdDataResult> answered =
        send_packet(number, std::move(packet), "devio::Feature00d0DFU::DFUSendPacketAsync");
    answered.set_executor(immediate_executor());
    // Keeps the feature alive until the answer comes, as the continuation uses it after this
    // method has returned.
    std::shared_ptr<Feature> self = feature_self();
    return answered.then(
        [self, number](future<DfuCmdDataResult> done) {
            // If the packet's request failed, get() throws here and no report is produced.
            DfuCmdDataResult result = done.get();
            auto* dfu = static_cast<Feature00d0DFU*>(self.get());
            std::vector<Byte> data = std::move(result.data);
            dfu->Producer<IIFeature00d0DFU::Report>::produce(
                [number, data](IIFeature00d0DFU::Report* r) { r->onDfuStatus(number, data); },
                "IFeature00d0DFU::Report::onDfuStatus");
        },
        "");
}

future<IIFeature00d0DFU::DfuCmdDataResult>
Feature00d0DFU::DFUSendPacketAsync_WithResult(std::uint32_t index, std::vector<Byte> packet) {
    return send_packet(codec::packetNumber(index), std::move(packet),
                       "devio::Feature00d0DFU::DFUSendPacketAsync_WithResult");
}

future<void> Feature00d0DFU::RestartAsync(std::uint8_t entity) {
    return sendFeatureCommandNoReply(codec::functionRestart, {entity});
}

bool Feature00d0DFU::DFUSendPacket(std::uint32_t index, std::vector<Byte> packet) {
    // True says the packet was answered; the device's status goes to the Report listeners and not
    // to this caller.
    return wait_feature_result<void>(DFUSendPacketAsync(index, std::move(packet)), nullptr);
}

bool Feature00d0DFU::Restart(std::uint8_t entity) {
    // Clears an older code, so an error found afterwards does not stem from a call before this
    // restart.
    set_last_error(ErrorCode::Success);
    return wait_feature_result<void>(RestartAsync(entity), nullptr);
}

void Feature00d0DFU::onFeatureReport(int, const std::vector<Byte>& payload) {
    // Every notification of the feature is a status, whatever its function number.
    const auto packet = codec::decodeNotifiedPacket(payload);
    if (!packet) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return;
    }
    const std::uint32_t number = *packet;
    // payload is only a reference; the callback needs its own copy.
    const std::vector<Byte> data = payload;
    Producer<IIFeature00d0DFU::Report>::produce(
        [number, data](IIFeature00d0DFU::Report* r) { r->onDfuStatus(number, data); },
        "IFeature00d0DFU::Report::onDfuStatus");
}

} // namespace devio
