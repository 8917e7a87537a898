/*
 * Offers pairing control through futures and tells listeners when a pairing timeout event arrives.
 * Both requests follow one pattern: send the command, choose the executor, then attach a
 * continuation that converts the raw bytes into the promised result. Events do not touch these
 * futures; they enter through onFeatureReport and leave through Producer.
 */
#include "devio/features/feature_1500_force_pairing.h"

#include "devio/features/force_pairing_codec.h"
#include "devio/log/xlog.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature1500ForcePairing";
namespace codec = force_pairing;
} // namespace

Feature1500ForcePairing::Feature1500ForcePairing(int featureId, Byte featureIndex,
                                                 std::shared_ptr<IDevice> device,
                                                 ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1500ForcePairing::~Feature1500ForcePairing() = default;

future<IIFeature1500ForcePairing::GetCapabilitiesResponse>
Feature1500ForcePairing::getCapabilities() {
    xlog_print(k_tag, xlog_level_info, "devio::Feature1500ForcePairing::getCapabilities",
               "Feature1500ForcePairing::getCapabilities() initiate");
    // The capability query permits a cached answer, whereas setForcePairing has to pass Cached::No
    // because it acts on the device.
    future<std::vector<Byte>> answer =
        send(codec::functionGetCapabilities, {}, Cached::Yes, nullptr, {}, 0, 0);
    answer.set_executor(immediate_executor());
    // done.get() rethrows a failed request into the returned future, so zero filling applies to
    // answers that did arrive. The decoded optional is dereferenced without a test, which relies
    // on payload_of_length supplying capabilitiesLength bytes; without that step a short answer
    // would mean dereferencing an empty optional.
    return answer.then(
        [](future<std::vector<Byte>> done) {
            // Bytes the device did not send count as 0.
            const codec::Capabilities c = *codec::decodeCapabilities(
                payload_of_length(done.get(), codec::capabilitiesLength));
            return GetCapabilitiesResponse{c.capabilityByte0, c.capabilityByte1};
        },
        "decoding Feature1500ForcePairing::getCapabilities() response");
}

future<void> Feature1500ForcePairing::setForcePairing(std::vector<Byte> params) {
    xlog_print(k_tag, xlog_level_info, "devio::Feature1500ForcePairing::setForcePairing",
               "Feature1500ForcePairing::setForcePairing() initiate");
    // The caller's bytes are sent as given, with no check of their number or content.
    future<std::vector<Byte>> answer =
        send(codec::functionSetForcePairing, params, Cached::No, nullptr, {}, 0, 0);
    answer.set_executor(immediate_executor());
    return answer.then(wait_and_discard_response,
                       "decoding Feature1500ForcePairing::setForcePairing() response");
}

void Feature1500ForcePairing::onFeatureReport(int function, const std::vector<Byte>& payload) {
    // Other events are ignored without a log line. The payload is not examined, since the listener
    // call takes no arguments.
    if (!codec::isTimeoutEvent(function))
        return;
    Producer<IIFeature1500ForcePairing::Report>::produce(
        [](IIFeature1500ForcePairing::Report* r) { r->onForcePairingTimeoutEvent(); },
        "IFeature1500ForcePairing::Report::onForcePairingTimeoutEvent");
}

} // namespace devio
