/*
 * Lists a device's special keys and reports key changes. A caller first reads the count, then asks
 * for each entry by index; both reads use Cached::Yes.
 */
#include "devio/features/feature_1b00_programmable_keys.h"

#include "devio/features/programmable_keys_codec.h"

namespace devio {

namespace {
namespace codec = special_keys;
} // namespace

Feature1B00SpecialKeys::Feature1B00SpecialKeys(int featureId, Byte featureIndex,
                                               std::shared_ptr<IDevice> device,
                                               ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1B00SpecialKeys::~Feature1B00SpecialKeys() = default;

bool Feature1B00SpecialKeys::GetCount(std::uint32_t* count) {
    return get_decoded(codec::functionGetCount, {}, Cached::Yes, codec::decodeCount,
                       [&](std::uint32_t v) { store_out(count, v); });
}

bool Feature1B00SpecialKeys::GetCtrlIdInfo(unsigned int index, std::uint32_t* controlId,
                                           std::uint32_t* taskId, Byte* flags) {
    // Only the low byte of index is sent, so 257 asks for the same entry as 1. The mask alone
    // leaves an unsigned int, which a brace list would not narrow to Byte, hence the cast.
    return get_decoded(codec::functionGetCtrlIdInfo, {static_cast<Byte>(index & 0xFF)}, Cached::Yes,
                       codec::decodeCtrlIdInfo, [&](const codec::CtrlIdInfo& v) {
                           store_out(controlId, v.controlId);
                           store_out(taskId, v.taskId);
                           store_out(flags, v.flags);
                       });
}

// The event number is not looked at: any payload that decodeKeyChange accepts is announced as a
// key change.
void Feature1B00SpecialKeys::onFeatureReport(int /*function*/, const std::vector<Byte>& payload) {
    // Not const, so that the decoded ids can be moved into the lambda instead of copied.
    auto ids = codec::decodeKeyChange(payload);
    if (!ids)
        return;
    Producer<IIFeature1B00SpecialKeys::KeyReport>::produce(
        [v = std::move(*ids)](IIFeature1B00SpecialKeys::KeyReport* r) { r->onKeyChange(v); },
        "Feature1B00SpecialKeys::KeyReport::onKeyChange");
}

} // namespace devio
