/*
 * Wraps seven device commands, four that read and three that write. Each method builds its
 * parameter bytes, sends them through exchange and, for a read, passes the answer to
 * remappable_decode, which stores the decoded value in the caller's outputs. Reads fill the
 * outputs with a preset first, so after a failure they hold the preset and not stale data; the
 * return value tells the two cases apart.
 */
#include "devio/features/feature_1c00_persistent_remappable_action.h"

#include "devio/features/persistent_remappable_action_codec.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
namespace codec = persistent_remappable_action;

// The getters' common tail: a decoded value, or CommandResponseTooShort.
template <class Decode, class Store>
bool remappable_decode(const std::vector<Byte>& payload, Decode decode, Store store) {
    const auto v = decode(payload);
    if (!v) {
        // This error means the command itself went through but its answer could not be decoded. A
        // failed command is reported as Failure by exchange instead.
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    store(*v);
    return true;
}
} // namespace

Feature1C00PersistentRemappableAction::Feature1C00PersistentRemappableAction(
    int featureId, Byte featureIndex, std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature1C00PersistentRemappableAction::~Feature1C00PersistentRemappableAction() = default;

// Sends one uncached command. On failure the last error becomes the general Failure, replacing
// whatever the send had recorded, so callers see the same code for each kind of failed send.
bool Feature1C00PersistentRemappableAction::exchange(Byte function, const std::vector<Byte>& params,
                                                     std::vector<Byte>& payload) {
    if (sendFeatureCommand(function, params, payload, Cached::No))
        return true;
    set_last_error(ErrorCode::Failure);
    return false;
}

bool Feature1C00PersistentRemappableAction::GetFunction0(std::int32_t* value) {
    // The preset is 0 here, not -1 as in the next two getters, so a 0 in the output does not prove
    // success.
    store_out(value, 0);
    std::vector<Byte> payload;
    // The && keeps the decoder away from the payload of a failed command, which would otherwise
    // turn Failure into CommandResponseTooShort.
    return exchange(codec::functionGet0, {}, payload) &&
           remappable_decode(payload, codec::decodeWord,
                             [&](std::uint32_t v) { store_out(value, v); });
}

bool Feature1C00PersistentRemappableAction::GetFunction1(std::int32_t* first,
                                                         std::int32_t* second) {
    store_out(first, -1);
    store_out(second, -1);
    std::vector<Byte> payload;
    return exchange(codec::functionGet1, {}, payload) &&
           remappable_decode(payload, codec::decodePair, [&](const codec::Pair& p) {
               store_out(first, p.first);
               store_out(second, p.second);
           });
}

bool Feature1C00PersistentRemappableAction::GetFunction2(std::int32_t a, std::int32_t b,
                                                         std::int32_t* value) {
    store_out(value, -1);
    std::vector<Byte> payload;
    // Just the low byte of each argument is sent: 0x123 goes out as 0x23 and -1 as 0xFF.
    return exchange(codec::functionGet2, {static_cast<Byte>(a & 0xFF), static_cast<Byte>(b & 0xFF)},
                    payload) &&
           remappable_decode(payload, codec::decodeWord,
                             [&](std::uint32_t v) { store_out(value, v); });
}

bool Feature1C00PersistentRemappableAction::GetFunction3(std::int32_t v, std::int32_t a,
                                                         Function3Record* record) {
    const codec::Record preset = codec::failedRecord();
    // Used for both the preset and the decoded answer, so the two fill the same fields. A null
    // record is allowed: the command still runs and the result is dropped.
    const auto put = [&](const codec::Record& r) {
        if (record)
            *record = Function3Record{r.word0, r.byte2, r.byte3, r.word4, r.byte6, r.byte7};
    };
    put(preset);
    std::vector<Byte> payload;
    return exchange(codec::functionGet3, codec::get3Params(v, a), payload) &&
           remappable_decode(payload, codec::decodeRecord, put);
}

bool Feature1C00PersistentRemappableAction::SetFunction4(std::int32_t v, std::int32_t a,
                                                         std::int32_t b, std::int32_t w,
                                                         std::int32_t c) {
    std::vector<Byte> payload;
    // The answer's bytes are not examined by the setters, so true means no more than that the
    // command succeeded.
    return exchange(codec::functionSet4, codec::set4Params(v, a, b, w, c), payload);
}

bool Feature1C00PersistentRemappableAction::SetFunction5(std::int32_t v, std::int32_t a) {
    std::vector<Byte> payload;
    return exchange(codec::functionSet5, codec::set5Params(v, a), payload);
}

bool Feature1C00PersistentRemappableAction::SetFunction6(std::int32_t a) {
    std::vector<Byte> payload;
    return exchange(codec::functionSet6, {static_cast<Byte>(a & 0xFF)}, payload);
}

} // namespace devio
