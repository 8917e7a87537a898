/*
 * Reads the M-key count, sets the M-key selection and forwards button events to listeners.
 * GetCount takes its value from a get_decoded callback, whereas SetMkeys first has the codec turn
 * the selection into a mask and then sends that one byte. Incoming events pass through
 * onFeatureReport, which notifies listeners only after a successful decode.
 */
#include "devio/features/feature_8020_mkeys.h"

#include "devio/features/key_reports_codec.h"
#include "devio/log/xlog.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature8020Mkeys";
namespace codec = key_reports;
} // namespace

Feature8020Mkeys::Feature8020Mkeys(int featureId, Byte featureIndex,
                                   std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8020Mkeys::~Feature8020Mkeys() = default;

bool Feature8020Mkeys::GetCount(int* count) {
    return get_decoded(codec::functionMkeysGetCount, {}, Cached::Yes, codec::decodeCount,
                       [&](std::uint32_t v) {
                           store_out(count, v);
                           // The text has always lacked its closing parenthesis; log readers
                           // match it as it is.
                           xlog_print(k_tag, xlog_level_info, "devio::Feature8020Mkeys::GetCount",
                                      "Feature8020Mkeys::GetCount(count = %d", static_cast<int>(v));
                       });
}

bool Feature8020Mkeys::SetMkeys(int selection) {
    const auto mask = codec::mkeysMask(selection);
    // An empty mask means the codec did not accept the selection, so the call returns false before
    // anything is sent.
    if (!mask)
        return false;
    // Required by sendFeatureCommand but not read afterwards; the caller gets only the bool.
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionMkeysSetMkeys, {*mask}, payload, Cached::No);
}

void Feature8020Mkeys::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function != codec::eventButtonReport)
        return;
    const auto state = codec::decodeMkeysReport(payload);
    // A button event that does not decode is dropped without notifying listeners.
    if (!state)
        return;
    // Captures the decoded state by copy, so the lambda does not refer to the local optional.
    Producer<IIFeature8020Mkeys::Report>::produce(
        [v = *state](IIFeature8020Mkeys::Report* r) { r->onButtonReport(v); },
        "IFeature8020Mkeys::Report::onButtonReport");
}

} // namespace devio
