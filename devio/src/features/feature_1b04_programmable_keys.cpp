/*
 * Lists special keys, controls their reporting and delivers key, movement and wheel events. The
 * requests exist in two forms: one returns a future and does the work, the other waits for that
 * future with wait_feature_result and copies the response to the caller's pointers. New request
 * logic therefore belongs in the future form. Incoming data takes two further routes:
 * onFeatureReport sorts events by number, and onUnexpectedResponse announces reporting answers
 * that no call claimed.
 */
#include "devio/features/feature_1b04_programmable_keys.h"

#include <string>

#include "devio/features/programmable_keys_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature1B04SpecialKeys";
namespace codec = special_keys_1b04;
using Keys = IIFeature1B04SpecialKeys;

// The three reads call this on entry. SetCtrlIdReportingAsync calls it only after its id check and
// set_configured have passed, so there the message means that the command is about to be sent.
void special_keys_initiate(const char* operation) {
    const std::string fn = std::string("devio::Feature1B04SpecialKeys::") + operation;
    xlog_print(k_tag, xlog_level_info, fn.c_str(), "Feature1B04SpecialKeys::%s() initiate",
               operation);
}
} // namespace

Feature1B04SpecialKeys::Feature1B04SpecialKeys(int featureId, Byte featureIndex,
                                               std::shared_ptr<IDevice> device,
                                               ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1B04SpecialKeys::~Feature1B04SpecialKeys() = default;

future<Keys::GetCountResponse> Feature1B04SpecialKeys::GetCount() {
    special_keys_initiate("GetCount");
    future<std::vector<Byte>> answer = send(codec::functionGetCount, {}, Cached::Yes, {}, {}, 0, 0);
    // The executor is chosen before then() attaches the decoding step, and the other requests here
    // keep the same order.
    answer.set_executor(immediate_executor());
    return answer.then(
        [](future<std::vector<Byte>> done) {
            // decodeCount returns a plain value and cannot signal a short answer, so the bytes go
            // through payload_of_length with the expected length first.
            return GetCountResponse{
                codec::decodeCount(payload_of_length(done.get(), codec::countLength))};
        },
        "decoding Feature1B04SpecialKeys::GetCountResponse");
}

future<Keys::GetCtrlIdInfoResponse> Feature1B04SpecialKeys::GetCtrlIdInfo(unsigned int index) {
    special_keys_initiate("GetCtrlIdInfo");
    // One byte carries the index, so values above 255 lose their upper bits: 0x103 is sent as
    // 0x03.
    future<std::vector<Byte>> answer = send(
        codec::functionGetCtrlIdInfo, {static_cast<Byte>(index & 0xFF)}, Cached::Yes, {}, {}, 0, 0);
    answer.set_executor(immediate_executor());
    return answer.then(
        [](future<std::vector<Byte>> done) {
            const codec::Info v =
                codec::decodeInfo(payload_of_length(done.get(), codec::infoLength));
            // The response is filled by position from the decoded structure, so this order has to
            // follow the fields of GetCtrlIdInfoResponse.
            return GetCtrlIdInfoResponse{v.controlId, v.taskId, v.controlFlags, v.byte5,
                                         v.byte6,     v.byte7,  v.byte8};
        },
        "decoding Feature1B04SpecialKeys::GetCtrlIdInfoResponse");
}

future<Keys::GetCtrlIdReportingResponse>
Feature1B04SpecialKeys::GetCtrlIdReporting(unsigned int controlId) {
    special_keys_initiate("GetCtrlIdReporting");
    // The id goes out high byte first: 0x01C3 becomes 0x01, 0xC3. The shift binds tighter than the
    // mask, so no brackets are needed. Bits above the low sixteen are cut off here, whereas
    // SetCtrlIdReportingAsync refuses such an id.
    future<std::vector<Byte>> answer =
        send(codec::functionGetCtrlIdReporting,
             {static_cast<Byte>(controlId >> 8 & 0xFF), static_cast<Byte>(controlId & 0xFF)},
             Cached::No, {}, {}, 0, 0);
    answer.set_executor(immediate_executor());
    return answer.then(
        [](future<std::vector<Byte>> done) {
            const codec::Reporting v =
                codec::decodeReporting(payload_of_length(done.get(), codec::reportingLength));
            return GetCtrlIdReportingResponse{v.flags, v.remap, v.byte5};
        },
        "decoding Feature1B04SpecialKeys::GetCtrlIdReportingResponse");
}

// Failures found before sending come back as futures that already hold an exception, not as
// throws, so a caller handles them in the same place as a failed command.
future<void> Feature1B04SpecialKeys::SetCtrlIdReportingAsync(std::uint32_t controlId,
                                                             Byte reportingFlags,
                                                             std::uint32_t remap, Byte byte5) {
    const char* fn = "devio::Feature1B04SpecialKeys::SetCtrlIdReportingAsync";
    // Built before set_configured is called, so an id that cannot be encoded causes no other
    // action first.
    const auto params = codec::setReportingParams(controlId, reportingFlags, remap, byte5);
    if (!params) {
        xlog_print(k_tag, xlog_level_warning, fn,
                   "control id 0x%x does not fit its two bytes, nothing sent", controlId);
        return make_exceptional_future<void>(
            std::make_exception_ptr(DevioExceptionVxl20InvalidArgument()));
    }
    // A stale error of an earlier call must not pass for set_configured's.
    set_last_error(ErrorCode::Success);
    if (!set_configured()) {
        xlog_print(k_tag, xlog_level_info, fn, "set_configured failed");
        // The write did not happen: the caller hears why, not a success.
        ErrorInfo why = get_last_error();
        // If set_configured gave no reason, the last error still reads Success from the reset
        // above. It is replaced by Failure so that the exception does not carry a success code.
        if (why.code() == ErrorCode::Success)
            why = ErrorInfo(ErrorCode::Failure, "set_configured failed", 0);
        return make_exceptional_future<void>(exception_for_error(why));
    }
    special_keys_initiate("SetCtrlIdReportingAsync");
    future<std::vector<Byte>> answer =
        send(codec::functionSetCtrlIdReporting, *params, Cached::No, {}, {}, 0, 0);
    answer.set_executor(immediate_executor());
    // The answer is reduced to a future<void>: the caller learns that the request finished or
    // failed, but not the reporting state contained in the answer.
    return answer.then(wait_and_discard_response, "ignore 1B04 SET_REPORTING result");
}

bool Feature1B04SpecialKeys::GetCount(std::uint32_t* count) {
    GetCountResponse r;
    // Calls the overload without arguments, which returns the future. When waiting fails, count is
    // not touched.
    if (!wait_feature_result(GetCount(), &r))
        return false;
    store_out(count, r.count);
    return true;
}

bool Feature1B04SpecialKeys::GetCtrlIdInfo(unsigned int index, std::uint32_t* controlId,
                                           std::uint32_t* taskId, Byte* controlFlags,
                                           std::uint32_t* byte5, std::uint32_t* byte6, Byte* byte7,
                                           Byte* byte8) {
    GetCtrlIdInfoResponse r;
    // The pointers are written only after the whole response has arrived, so a failure never
    // leaves them partly updated.
    if (!wait_feature_result(GetCtrlIdInfo(index), &r))
        return false;
    store_out(controlId, r.control_id);
    store_out(taskId, r.task_id);
    store_out(controlFlags, r.control_flags);
    store_out(byte5, r.byte5);
    store_out(byte6, r.byte6);
    store_out(byte7, r.byte7);
    store_out(byte8, r.byte8);
    return true;
}

bool Feature1B04SpecialKeys::GetCtrlIdReporting(unsigned int controlId, Byte* reportingFlags,
                                                std::uint32_t* remap, Byte* byte5) {
    GetCtrlIdReportingResponse r;
    // The id is masked to two bytes by the future form, so this call does not reject a wider one.
    if (!wait_feature_result(GetCtrlIdReporting(controlId), &r))
        return false;
    store_out(reportingFlags, r.reporting_flags);
    store_out(remap, r.remap);
    store_out(byte5, r.byte5);
    return true;
}

bool Feature1B04SpecialKeys::SetCtrlIdReporting(std::uint32_t controlId, Byte reportingFlags,
                                                std::uint32_t remap, Byte byte5) {
    // There is no result to copy, hence the null result pointer; the bool alone tells success from
    // failure, including an id refused before sending.
    return wait_feature_result<void>(
        SetCtrlIdReportingAsync(controlId, reportingFlags, remap, byte5), nullptr);
}

void Feature1B04SpecialKeys::onFeatureReport(int function, const std::vector<Byte>& payload) {
    // A common lower bound for all events. Each decoder can still refuse a payload that passes it,
    // and in both cases the report is dropped without an error code.
    if (payload.size() < codec::eventMinimum)
        return;
    switch (function) {
    case codec::eventKeyChange: {
        // The key ids are moved into the lambda, so this result is not const; the small movement
        // and wheel results below are const and copied.
        auto ids = codec::decodeKeyChange(payload);
        if (ids)
            Producer<Keys::KeyReport>::produce(
                [v = std::move(*ids)](Keys::KeyReport* r) { r->onKeyChange(v); },
                "Feature1B04SpecialKeys::KeyReport::onKeyChange");
        break;
    }
    case codec::eventRawXY: {
        // Movement goes to RawXYReport listeners and wheel data to RawWheelReport listeners, so an
        // object that listens only for KeyReport receives neither.
        const auto xy = codec::decodeRawXY(payload);
        if (xy)
            Producer<Keys::RawXYReport>::produce(
                [v = *xy](Keys::RawXYReport* r) { r->onRawXY(v.x, v.y); },
                "Feature1B04SpecialKeys::RawXYReport::onRawXY");
        break;
    }
    case codec::eventKeyEvents: {
        // Fifteen bytes are read: a shorter block is dropped like any short one.
        auto e = codec::decodeKeyEvents(payload);
        if (e)
            Producer<Keys::KeyReport>::produce(
                [v = std::move(*e)](Keys::KeyReport* r) { r->onKeyEvents(v.ids, v.values); },
                "Feature1B04SpecialKeys::KeyReport::onKeyChange");
        break;
    }
    case codec::eventRawWheel: {
        const auto w = codec::decodeRawWheel(payload);
        if (w)
            Producer<Keys::RawWheelReport>::produce(
                [v = *w](Keys::RawWheelReport* r) { r->onRawWheel(v.flag, v.value, v.motion); },
                "Feature1B04SpecialKeys::RawWheelReport::onRawWheel");
        break;
    }
    default: break;
    }
}

void Feature1B04SpecialKeys::onUnexpectedResponse(unsigned function, unsigned swid,
                                                  const std::vector<Byte>& payload) {
    const char* fn = "devio::Feature1B04SpecialKeys::onUnexpectedResponse";
    xlog_print(k_tag, xlog_level_info, fn,
               "Feature1B04SpecialKeys::onUnexpectedResponse(func=%d, swid=0x%x)", function, swid);
    // Other functions are logged above and then ignored; only a reporting write has an answer that
    // describes a diversion.
    if (function != codec::functionSetCtrlIdReporting)
        return;
    const auto d = codec::decodeDiversion(payload);
    if (!d) {
        xlog_print(k_tag, xlog_level_warning, fn,
                   "a reporting answer of %zu bytes is too short, dropped", payload.size());
        return;
    }
    const codec::Diversion v = *d;
    // The two lowest bits are separate states: flags 0x01 gives diverted alone, 0x02 gives bit1
    // alone and 0x03 gives both. Higher bits are not passed on.
    const bool diverted = (v.flags & 0x01) != 0;
    const bool bit1 = (v.flags & 0x02) != 0;
    xlog_print(k_tag, xlog_level_info, fn,
               "sending OnKeyDiverted(swid=0x%x control=%d, diverted=%d, remap=%d)", swid,
               v.control, diverted ? 1 : 0, v.remap);
    Producer<Keys::KeyReport>::produce(
        [swid, v, bit1, diverted](Keys::KeyReport* r) {
            // bit1 comes before diverted in this call. Both are bool, so exchanging them would
            // compile and mislead listeners.
            r->OnKeyDiverted(swid, v.control, bit1, diverted, v.remap);
        },
        "Feature1B04SpecialKeys::KeyReport::OnKeyDiverted");
}

} // namespace devio
