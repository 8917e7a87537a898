/*
 * Lists special keys, reads and changes how a control is reported, and forwards key activity to
 * listeners. Count and entry reads use Cached::Yes, while the reporting state, which
 * SetCtrlIdReporting can change, is read with Cached::No. Listeners are reached by two routes:
 * onFeatureReport announces key changes, and onUnexpectedResponse turns reporting answers that
 * arrive outside a normal call into OnKeyDiverted.
 */
#include "devio/features/feature_1b03_programmable_keys.h"

#include "devio/features/programmable_keys_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature1B03SpecialKeys";
namespace codec = special_keys;
} // namespace

Feature1B03SpecialKeys::Feature1B03SpecialKeys(int featureId, Byte featureIndex,
                                               std::shared_ptr<IDevice> device,
                                               ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1B03SpecialKeys::~Feature1B03SpecialKeys() = default;

bool Feature1B03SpecialKeys::GetCount(std::uint32_t* count) {
    return get_decoded(codec::functionGetCount, {}, Cached::Yes, codec::decodeCount,
                       [&](std::uint32_t v) { store_out(count, v); });
}

bool Feature1B03SpecialKeys::GetCtrlIdInfo(unsigned int index, std::uint32_t* controlId,
                                           std::uint32_t* taskId, Byte* flags) {
    // The index travels as one byte, so only its low eight bits select the entry: 0x102 is sent as
    // 0x02.
    return get_decoded(codec::functionGetCtrlIdInfo, {static_cast<Byte>(index & 0xFF)}, Cached::Yes,
                       codec::decodeCtrlIdInfo, [&](const codec::CtrlIdInfo& v) {
                           store_out(controlId, v.controlId);
                           store_out(taskId, v.taskId);
                           store_out(flags, v.flags);
                       });
}

bool Feature1B03SpecialKeys::GetCtrlIdReporting(unsigned int controlId, Byte* flags) {
    return get_decoded(codec::functionGetCtrlIdReporting, codec::maskedControlIdParams(controlId),
                       Cached::No, codec::decodeReporting, [&](Byte v) { store_out(flags, v); });
}

// The steps run from the cheapest check to the device write: validate the id, call set_configured,
// then send. A failure at any step returns false and leaves the later ones undone.
bool Feature1B03SpecialKeys::SetCtrlIdReporting(unsigned int controlId, Byte flags) {
    const char* fn = "devio::Feature1B03SpecialKeys::SetCtrlIdReporting";
    // An id wider than two bytes, such as 0x10000, yields no parameters. Refusing it matters on a
    // write, since a truncated id could name another control.
    auto params = codec::controlIdParams(controlId);
    if (!params) {
        xlog_print(k_tag, xlog_level_warning, fn,
                   "control id 0x%x does not fit its two bytes, nothing sent", controlId);
        set_last_error(ErrorCode::Vxl20InvalidArgument);
        return false;
    }
    // Must succeed before the reporting command is sent; otherwise the method stops with the
    // reporting state unchanged by this call.
    if (!set_configured()) {
        xlog_print(k_tag, xlog_level_info, fn, "set_configured failed");
        return false;
    }
    // The codec supplies the id bytes only, so the flags are appended after them and must stay
    // last in the message.
    params->push_back(flags);
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionSetCtrlIdReporting, *params, payload, Cached::No)) {
        xlog_print(k_tag, xlog_level_info, fn, "sendFeatureCommand failed");
        return false;
    }
    return true;
}

void Feature1B03SpecialKeys::onFeatureReport(int /*function*/, const std::vector<Byte>& payload) {
    // Any event number is treated as a key change once the payload decodes; one that does not is
    // dropped silently. The result is non-const so the ids can be moved into the lambda.
    auto ids = codec::decodeKeyChange(payload);
    if (!ids)
        return;
    Producer<IIFeature1B03SpecialKeys::KeyReport>::produce(
        [v = std::move(*ids)](IIFeature1B03SpecialKeys::KeyReport* r) { r->onKeyChange(v); },
        "Feature1B03SpecialKeys::KeyReport::onKeyChange");
}

void Feature1B03SpecialKeys::onUnexpectedResponse(unsigned function, unsigned swid,
                                                  const std::vector<Byte>& payload) {
    const char* fn = "devio::Feature1B03SpecialKeys::onUnexpectedResponse";
    xlog_print(k_tag, xlog_level_info, fn,
               "Feature1B03SpecialKeys::onUnexpectedResponse(func=%d, swid=0x%x)", function, swid);
    // Every call is logged, but only answers to the reporting write carry a diversion state worth
    // announcing.
    if (function != codec::functionSetCtrlIdReporting)
        return;
    const auto d = codec::decodeDiversion(payload);
    // Nobody is waiting on a return value here, so a short answer is logged and dropped without
    // setting the last error.
    if (!d) {
        xlog_print(k_tag, xlog_level_warning, fn,
                   "a reporting answer of %zu bytes is too short, dropped", payload.size());
        return;
    }
    xlog_print(k_tag, xlog_level_info, fn,
               "sending OnKeyDiverted(swid=0x%x control=%d, diverted=%d)", swid, d->control,
               d->diverted ? 1 : 0);
    const codec::Diversion v = *d;
    Producer<IIFeature1B03SpecialKeys::KeyReport>::produce(
        [swid, v](IIFeature1B03SpecialKeys::KeyReport* r) {
            // swid is passed on unchanged beside the decoded control and state, so a listener can
            // see which identifier the answer carried.
            r->OnKeyDiverted(swid, v.control, v.diverted);
        },
        "Feature1B03SpecialKeys::KeyReport::OnKeyDiverted");
}

} // namespace devio
