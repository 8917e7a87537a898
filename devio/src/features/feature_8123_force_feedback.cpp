/*
 * Uploads force effects to numbered slots of a device, changes or clears them, and reads or sets
 * device-wide settings. The four upload methods check the slot, let the codec lay out their own
 * parameters and share upload, which returns the slot the device used. That slot is what
 * SetForceValue and ClearForce take later. Commands whose answer matters only by its length go
 * through sendExpecting. When forces run out, onFeatureReport gives listeners their slots.
 */
#include "devio/features/feature_8123_force_feedback.h"

#include <algorithm>

#include "devio/core/byte_reader.h"
#include "devio/core/vexil_report.h"
#include "devio/features/force_feedback_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature8123ForceFeedback";
namespace codec = force_feedback;
// The payload bytes a short report carries.
constexpr std::size_t k_force_short_payload = 3;

// A slot travels in one byte: a wider one would name another slot.
bool forceSlotFits(long long slot, const char* operation) {
    // long long holds each int and unsigned int unchanged, so -1 and 4294967295 both arrive as
    // they are and are refused. Cut to a byte instead, 256 would become slot 0 and hit another
    // force.
    if (slot >= 0 && slot <= 0xFF)
        return true;
    xlog_print(k_tag, xlog_level_warning, "devio::Feature8123ForceFeedback::forceSlotFits",
               "Feature8123ForceFeedback::%s: slot %lld does not fit its byte, nothing sent",
               operation, slot);
    set_last_error(ErrorCode::Vxl20InvalidArgument);
    return false;
}
} // namespace

Feature8123ForceFeedback::Feature8123ForceFeedback(int featureId, Byte featureIndex,
                                                   std::shared_ptr<IDevice> device,
                                                   ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature8123ForceFeedback::~Feature8123ForceFeedback() = default;

// Sends a command and succeeds only if the device really sent at least length bytes. The content
// is not looked at.
bool Feature8123ForceFeedback::sendExpecting(Byte function, const std::vector<Byte>& params,
                                             std::size_t length) {
    std::vector<Byte> payload;
    Byte reportId = 0;
    if (!sendFeatureCommandWithReportId(function, params, payload, reportId, Cached::No))
        return false;
    // The core pads a short report's payload with zeros: only its three bytes were sent.
    const std::size_t sent = reportId == vexil::short_report_id
                                 ? std::min(payload.size(), k_force_short_payload)
                                 : payload.size();
    // For a wanted length of 16, a short report counts as 3 bytes and fails here even if its
    // payload was padded to 16 or more. Comparing payload.size() directly would let it pass.
    if (sent < length) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    return true;
}

bool Feature8123ForceFeedback::GetInfo(int* first, int* second) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetInfo, {}, payload, Cached::No))
        return false;
    ByteReader r(payload);
    const int a = r.u8(0);
    const int b = r.u8(1);
    // One check after both reads covers them, so a and b must not be used before it. The out
    // values change only when both bytes were there.
    if (!r.ok()) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    store_out(first, a);
    store_out(second, b);
    return true;
}

bool Feature8123ForceFeedback::ResetAll() {
    // One byte is enough, so a short report is accepted here, unlike for the slot commands that
    // want 16.
    return sendExpecting(codec::functionResetAll, {}, 1);
}

// Sends a finished layout and replaces *slot with the slot number in the answer. The pointer is
// written without a test, so callers must have ruled out null. On failure *slot keeps the value
// that was asked for.
bool Feature8123ForceFeedback::upload(unsigned int* slot, const std::vector<Byte>& params) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionUploadForce, params, payload, Cached::No))
        return false;
    ByteReader r(payload);
    // A single byte, so the returned slot lies in 0 to 255 and passes forceSlotFits in later
    // calls.
    const unsigned used = r.u8(0);
    if (!r.ok()) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    *slot = used;
    return true;
}

// The four upload methods differ only in the values after the common group in braces, and in which
// of them are int or float. int and float convert into each other silently in a call, so a swapped
// argument would still compile; compare the order with the codec's layout when changing one.
bool Feature8123ForceFeedback::UploadForceA(unsigned int* slot, int type, int bits3, bool flag,
                                            int word1, int word2, float v1, float v2, int v3,
                                            float v4, int v5) {
    // The null test has to come first, as the second operand reads *slot. It is an input too: the
    // caller sets the wanted slot before the call.
    if (!slot || !forceSlotFits(*slot, "UploadForceA"))
        return false;
    return upload(slot,
                  codec::layoutA({*slot, type, bits3, flag, word1, word2}, v1, v2, v3, v4, v5));
}

bool Feature8123ForceFeedback::UploadForceB(unsigned int* slot, int type, int bits3, bool flag,
                                            int word1, int word2, float v1, float v2, int v3,
                                            float v4, float v5, int v6, float v7, int v8,
                                            float v9) {
    if (!slot || !forceSlotFits(*slot, "UploadForceB"))
        return false;
    return upload(slot, codec::layoutB({*slot, type, bits3, flag, word1, word2}, v1, v2, v3, v4, v5,
                                       v6, v7, v8, v9));
}

bool Feature8123ForceFeedback::UploadForceC(unsigned int* slot, int type, int bits3, bool flag,
                                            int word1, int word2, float v1, float v2, float v3,
                                            float v4, float v5, float v6) {
    if (!slot || !forceSlotFits(*slot, "UploadForceC"))
        return false;
    return upload(slot,
                  codec::layoutC({*slot, type, bits3, flag, word1, word2}, v1, v2, v3, v4, v5, v6));
}

bool Feature8123ForceFeedback::UploadForceD(unsigned int* slot, int type, int bits3, bool flag,
                                            int word1, int word2, float v1, float v2, float v3,
                                            int v4, float v5, int v6) {
    if (!slot || !forceSlotFits(*slot, "UploadForceD"))
        return false;
    return upload(slot,
                  codec::layoutD({*slot, type, bits3, flag, word1, word2}, v1, v2, v3, v4, v5, v6));
}

bool Feature8123ForceFeedback::SetForceValue(int slot, int value) {
    if (!forceSlotFits(slot, "SetForceValue"))
        return false;
    // The slot was checked, so its mask changes nothing, while value is cut to its low eight bits:
    // 300 travels as 44 and -1 as 255.
    return sendExpecting(codec::functionSetForceValue,
                         {static_cast<Byte>(slot & 0xFF), static_cast<Byte>(value & 0xFF)}, 16);
}

bool Feature8123ForceFeedback::ClearForce(int slot) {
    if (!forceSlotFits(slot, "ClearForce"))
        return false;
    // Wants the same 16 bytes as SetForceValue, so a short report is no acceptable answer here
    // either.
    return sendExpecting(codec::functionClearForce, {static_cast<Byte>(slot & 0xFF)}, 16);
}

bool Feature8123ForceFeedback::GetWordSetting(int* value) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionGetWordSetting, {}, payload, Cached::No))
        return false;
    ByteReader r(payload);
    // An unsigned 16-bit read, so the result is 0 to 65535 and never negative. It reaches the
    // caller only after r.ok() confirms that both bytes were present.
    const int word = r.u16(0);
    if (!r.ok()) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    store_out(value, word);
    return true;
}

bool Feature8123ForceFeedback::SetWordSetting(int value) {
    std::vector<Byte> params;
    codec::appendWord(params, value);
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetWordSetting, params, payload, Cached::No);
}

bool Feature8123ForceFeedback::GetLevelPair(float* first, float* second) {
    return get_decoded(codec::functionGetLevelPair, {}, Cached::No, codec::decodeLevelPair,
                       [&](const codec::LevelPair& p) {
                           store_out(first, p.first);
                           store_out(second, p.second);
                       });
}

// The codec turns the two floats into the bytes to send. To see the values the device took, read
// them back with GetLevelPair, as the answer's payload is not examined here.
bool Feature8123ForceFeedback::SetLevelPair(float first, float second) {
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetLevelPair, codec::levelPairParams(first, second),
                              payload, Cached::No);
}

// Does not select by function: each notification that arrives is decoded as a list of expired
// forces, and the number appears only in the log. A payload that counts more slots than it carries
// is dropped whole, so listeners never get a partial list.
void Feature8123ForceFeedback::onFeatureReport(int function, const std::vector<Byte>& payload) {
    // Deliberately not const, as the list is moved into the lambda below; a const optional would
    // turn that move into a copy.
    auto slots = codec::decodeExpiredForces(payload);
    if (!slots) {
        xlog_print(k_tag, xlog_level_warning, "devio::Feature8123ForceFeedback::onFeatureReport",
                   "Feature8123ForceFeedback: a notification of function %d counts more "
                   "expired forces than its %zu bytes carry, dropped",
                   function, payload.size());
        return;
    }
    using Notification = IIFeature8123ForceFeedback::ForceNotification;
    Producer<Notification>::produce(
        [list = std::move(*slots)](Notification* n) { n->onExpiredForces(list); },
        "Feature8123ForceFeedback::ForceNotification::onExpiredForces");
}

} // namespace devio
