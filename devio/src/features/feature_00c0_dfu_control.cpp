/*
 * Reads and writes the DFU control of four related features, 0x00C0 to 0x00C3, each with its own
 * class. A write first obtains a guard from dfuControlGuard, and without one nothing is sent.
 * 0x00C0 and 0x00C1 wait for an answer and keep the request's error code, while 0x00C2 and 0x00C3
 * share a write without reply and turn request failures into Failure. Unexpected responses are
 * logged by a common helper, and 0x00C0 also turns those the codec accepts into listener events.
 */
#include "devio/features/feature_00c0_dfu_control.h"

#include <string>

#include "devio/features/dfu_control_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {

namespace codec = dfu_control;

// The guard every write ends in. A malformed deployment value fails the write rather than
// sending a guard the device would ignore without a word.
std::optional<codec::Guard> dfuControlGuard(const char* tag, const char* function) {
    // deploymentGuard takes why to explain an empty result; the text goes to both the log and the
    // last error, so callers only have to return false.
    std::string why;
    std::optional<codec::Guard> guard = codec::deploymentGuard(why);
    if (!guard) {
        xlog_print(tag, xlog_level_error, function, "cannot write DFU control: %s", why.c_str());
        set_last_error(ErrorCode::Failure, why.c_str(), 0);
    }
    return guard;
}

// tag serves both as the log tag and as the class name in the text: Feature00c1DFUControl with
// func 2 and swid 5 logs Feature00c1DFUControl::onUnexpectedResponse(func=2, swid=0x5).
void logDfuControlForeignAnswer(const char* tag, const char* function, unsigned func,
                                unsigned swid) {
    xlog_print(tag, xlog_level_info, function, "%s::onUnexpectedResponse(func=%d, swid=0x%x)", tag,
               static_cast<int>(func), swid);
}

// 0x00C2 and 0x00C3 report every failed request as Failure, whatever the core said.
bool dfuControlFailure() {
    // Overwrites the code the request left, so it belongs after a failed request only; a short
    // answer keeps its own code.
    set_last_error(ErrorCode::Failure);
    return false;
}

// The write of 0x00C2 and 0x00C3: the device does not answer it, so it is done once written.
bool writeSettingsNoReply(Feature& feature, Byte first, Byte second, const char* tag,
                          const char* function) {
    const auto guard = dfuControlGuard(tag, function);
    // The guard's failure has already set the last error with its reason; going through
    // dfuControlFailure here would replace that text.
    if (!guard)
        return false;
    // There is no answer and so no result to store, hence the null. True means the write went out,
    // not that the device took the settings.
    if (!wait_feature_result<void>(
            feature.sendFeatureCommandNoReply(codec::functionWrite,
                                              codec::settingsWriteParams(first, second, *guard)),
            nullptr))
        return dfuControlFailure();
    return true;
}

} // namespace

// 0x00C0

Feature00c0DFUControl::Feature00c0DFUControl(int featureId, Byte featureIndex,
                                             std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature00c0DFUControl::~Feature00c0DFUControl() = default;

bool Feature00c0DFUControl::EnterDfu() {
    // The guard comes first, so a malformed one stops the call before the request reaches the
    // device.
    const auto guard =
        dfuControlGuard("Feature00c0DFUControl", "devio::Feature00c0DFUControl::EnterDfu");
    if (!guard)
        return false;
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionEnterDfu, codec::enterDfuParams(*guard), payload,
                              Cached::No);
}

void Feature00c0DFUControl::onUnexpectedResponse(unsigned function, unsigned swid,
                                                 const std::vector<Byte>& payload) {
    logDfuControlForeignAnswer("Feature00c0DFUControl",
                               "devio::Feature00c0DFUControl::onUnexpectedResponse", function,
                               swid);
    const auto set = codec::decodeC0ForeignAnswer(function, swid, payload);
    if (!set)
        return;
    const codec::CookieSet s = *set;
    Producer<IIFeature00c0DFUControl::ConfigReport>::produce(
        [s](IIFeature00c0DFUControl::ConfigReport* r) { r->onCookieSet(s.swid, s.value); },
        "IFeature00c0DFUControl::ConfigReport::onCookieSet");
}

// 0x00C1

Feature00c1DFUControl::Feature00c1DFUControl(int featureId, Byte featureIndex,
                                             std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature00c1DFUControl::~Feature00c1DFUControl() = default;

bool Feature00c1DFUControl::GetDfuControl(std::int32_t* value) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionRead, {}, payload, Cached::No))
        return false;
    // decodeC1Value returns a number and not an optional, so this read has no too-short branch of
    // the kind 0x00C2 and 0x00C3 have.
    if (value)
        *value = codec::decodeC1Value(payload);
    return true;
}

bool Feature00c1DFUControl::SetDfuControl(Byte b0, Byte b1, Byte b2, Byte b3) {
    const auto guard =
        dfuControlGuard("Feature00c1DFUControl", "devio::Feature00c1DFUControl::SetDfuControl");
    if (!guard)
        return false;
    std::vector<Byte> payload;
    // Waits for an answer, unlike the writes of 0x00C2 and 0x00C3, so a false result can carry the
    // request's own error code.
    return sendFeatureCommand(codec::functionWrite, codec::c1WriteParams(b0, b1, b2, b3, *guard),
                              payload, Cached::No);
}

void Feature00c1DFUControl::onUnexpectedResponse(unsigned function, unsigned swid,
                                                 const std::vector<Byte>&) {
    // Logged and nothing more: the payload is left unnamed because no event is built from it.
    logDfuControlForeignAnswer("Feature00c1DFUControl",
                               "devio::Feature00c1DFUControl::onUnexpectedResponse", function,
                               swid);
}

// 0x00C2

Feature00c2DFUControl::Feature00c2DFUControl(int featureId, Byte featureIndex,
                                             std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature00c2DFUControl::~Feature00c2DFUControl() = default;

bool Feature00c2DFUControl::GetDfuControl(bool* flag) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionRead, {}, payload, Cached::No))
        return dfuControlFailure();
    // An answer did arrive, so a payload that cannot be decoded is reported as too short and not
    // as Failure. flag is written only after decoding has succeeded.
    const auto decoded = codec::decodeC2Flag(payload);
    if (!decoded) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    if (flag)
        *flag = *decoded;
    return true;
}

bool Feature00c2DFUControl::SetDfuControl(Byte first, Byte second) {
    // The shared helper is a free function working on a Feature, so the object passes itself in;
    // the two names label the helper's log lines.
    return writeSettingsNoReply(*this, first, second, "Feature00c2DFUControl",
                                "devio::Feature00c2DFUControl::SetDfuControl");
}

void Feature00c2DFUControl::onUnexpectedResponse(unsigned function, unsigned swid,
                                                 const std::vector<Byte>&) {
    logDfuControlForeignAnswer("Feature00c2DFUControl",
                               "devio::Feature00c2DFUControl::onUnexpectedResponse", function,
                               swid);
}

// 0x00C3

Feature00c3DFUControl::Feature00c3DFUControl(int featureId, Byte featureIndex,
                                             std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature00c3DFUControl::~Feature00c3DFUControl() = default;

bool Feature00c3DFUControl::GetDfuControl(bool* flag, Byte* first, Byte* second, Byte* third,
                                          std::vector<Byte>* further) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionRead, {}, payload, Cached::No))
        return dfuControlFailure();
    // The whole state is decoded before the outputs are written, so on failure none of them
    // changes. Each output may be null.
    const auto state = codec::decodeC3State(payload);
    if (!state) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    if (flag)
        *flag = state->flag;
    if (first)
        *first = state->first;
    if (second)
        *second = state->second;
    if (third)
        *third = state->third;
    // assign replaces earlier contents, so a vector reused between reads does not grow; if the
    // state has no further bytes, it ends up empty.
    if (further)
        further->assign(state->further.begin(), state->further.end());
    return true;
}

bool Feature00c3DFUControl::SetDfuControl(Byte first, Byte second) {
    return writeSettingsNoReply(*this, first, second, "Feature00c3DFUControl",
                                "devio::Feature00c3DFUControl::SetDfuControl");
}

void Feature00c3DFUControl::onFeatureReport(int function, const std::vector<Byte>&) {
    // Other events are ignored without a log line. The timeout event is passed on without data, so
    // the payload is not read.
    if (function != codec::eventDfuTimeout)
        return;
    Producer<IIFeature00c3DFUControl::Events>::produce(
        [](IIFeature00c3DFUControl::Events* e) { e->onDfuTimeoutEvent(); },
        "Feature00c3DFUControl::Events::onDfuTimeoutEvent");
}

void Feature00c3DFUControl::onUnexpectedResponse(unsigned function, unsigned swid,
                                                 const std::vector<Byte>&) {
    logDfuControlForeignAnswer("Feature00c3DFUControl",
                               "devio::Feature00c3DFUControl::onUnexpectedResponse", function,
                               swid);
}

} // namespace devio
