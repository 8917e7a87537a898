/*
 * Sends prepairing commands without blocking: each call returns a future at once instead of
 * waiting for the device. The setters share send_and_discard, which turns the answer into a
 * future<void>, while the single reader chains prepairing_decode to turn the answer's bytes into a
 * PrepairingData. Both paths put the continuation on the immediate executor.
 */
#include "devio/features/feature_1816_halcyn_prepairing.h"

#include "devio/features/halcyn_prepairing_codec.h"
#include "devio/runtime/immediate_executor.h"

namespace devio {

namespace {

namespace codec = halcyn_prepairing;

// Runs as the continuation of GetPrepairingDataAsync. It takes the future itself, so get() is
// where the answer's bytes are collected before the codec splits them into selector and data.
PrepairingData prepairing_decode(future<std::vector<Byte>> answer) {
    const codec::Record record = codec::decodeRecord(answer.get());
    return PrepairingData{record.selector, record.data};
}

} // namespace

Feature1816HalcynPrepairing::Feature1816HalcynPrepairing(int featureId, Byte featureIndex,
                                                         std::shared_ptr<IDevice> device,
                                                         ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1816HalcynPrepairing::~Feature1816HalcynPrepairing() = default;

// Common path of all the setters. The answer is still awaited by the continuation, so the returned
// future stands for the answered command and not merely for the send.
future<void> Feature1816HalcynPrepairing::send_and_discard(Byte function,
                                                           std::vector<Byte> params) {
    future<std::vector<Byte>> answer = send(function, params, Cached::No, nullptr, {}, 0, 0);
    // The executor is chosen before then(), so that it is in place when the continuation is
    // attached.
    answer.set_executor(immediate_executor());
    return answer.then(&wait_and_discard_response, "");
}

future<void> Feature1816HalcynPrepairing::SetControlAsync(std::uint8_t first, std::uint8_t second) {
    return send_and_discard(codec::functionSetControl, {first, second});
}

future<void> Feature1816HalcynPrepairing::SetBlock1Async(std::vector<std::uint8_t> block) {
    return send_and_discard(codec::functionSetBlock1, std::move(block));
}

future<void> Feature1816HalcynPrepairing::SetBlock2Async(std::vector<std::uint8_t> block) {
    // The block setters use consecutive function numbers counted from functionSetBlock1: block 2
    // adds 1, and so on up to block 5, which adds 4. Changing the base moves all five.
    return send_and_discard(codec::functionSetBlock1 + 1, std::move(block));
}

future<void> Feature1816HalcynPrepairing::SetBlock3Async(std::vector<std::uint8_t> block) {
    return send_and_discard(codec::functionSetBlock1 + 2, std::move(block));
}

future<void> Feature1816HalcynPrepairing::SetBlock4Async(std::vector<std::uint8_t> block) {
    return send_and_discard(codec::functionSetBlock1 + 3, std::move(block));
}

future<void> Feature1816HalcynPrepairing::SetBlock5Async(std::vector<std::uint8_t> block) {
    return send_and_discard(codec::functionSetBlock1 + 4, std::move(block));
}

future<void> Feature1816HalcynPrepairing::SetPrepairingDataAsync(PrepairingData record) {
    // The codec's record type differs from the public PrepairingData, so the fields are regrouped
    // here. data is moved, as record is this function's own copy.
    return send_and_discard(codec::functionSetPrepairingData,
                            codec::encodeRecord({record.selector, std::move(record.data)}));
}

future<PrepairingData> Feature1816HalcynPrepairing::GetPrepairingDataAsync(std::uint8_t selector) {
    future<std::vector<Byte>> answer =
        send(codec::functionGetPrepairingData, {selector}, Cached::No, nullptr, {}, 0, 0);
    answer.set_executor(immediate_executor());
    return answer.then(&prepairing_decode, "");
}

} // namespace devio
