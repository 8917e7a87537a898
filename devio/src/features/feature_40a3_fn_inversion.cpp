/*
 * Reads and sets an Fn inversion state made of a lead byte, two flags and a trailing value, and
 * reports changes of it to listeners. The getter and the notification handler use the same
 * decodeState from the fn_inversion_40a3 codec, so both read one record layout. The setter checks
 * the length of its answer but does not decode it.
 */
#include "devio/features/feature_40a3_fn_inversion.h"

#include "devio/core/byte_reader.h"
#include "devio/features/fn_inversion_codec.h"
#include "devio/log/xlog.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
constexpr const char* k_tag = "Feature40A3FnInversion";
namespace codec = fn_inversion_40a3;

void fn_inversion_40a3_set_line(const char* text) {
    xlog_print(k_tag, xlog_level_info, "devio::Feature40A3FnInversion::SetGlobalFnInversion", "%s",
               text);
}
} // namespace

Feature40A3FnInversion::Feature40A3FnInversion(int featureId, Byte featureIndex,
                                               std::shared_ptr<IDevice> device,
                                               ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature40A3FnInversion::~Feature40A3FnInversion() = default;

// lead is both input and output: its value on entry is sent as the request's parameter, and the
// callback then overwrites it with the lead from the answer. A caller that needs the requested
// value afterwards must keep a copy.
bool Feature40A3FnInversion::GetGlobalFnInversion(std::uint8_t& lead, bool& first, bool& second,
                                                  int* trail) {
    return get_decoded(codec::functionGetGlobalFnInversion, {lead}, Cached::No, codec::decodeState,
                       [&](const codec::State& s) {
                           lead = s.lead;
                           first = s.first;
                           second = s.second;
                           store_out(trail, s.trail);
                       });
}

bool Feature40A3FnInversion::SetGlobalFnInversion(std::uint8_t a, std::uint8_t b) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionSetGlobalFnInversion, codec::setParams(a, b), payload,
                            Cached::No)) {
        fn_inversion_40a3_set_line("sendFeatureCommand failed");
        return false;
    }
    // The answer must be long enough for a whole state record, although nothing is read from it
    // here.
    if (!ByteReader(payload).has(0, codec::stateLength)) {
        fn_inversion_40a3_set_line("sendFeatureCommand failed, CommandResponseTooShort");
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    return true;
}

void Feature40A3FnInversion::onFeatureReport(int /*function*/, const std::vector<Byte>& payload) {
    // Every notification of the feature carries the state record, whatever its number.
    const auto decoded = codec::decodeState(payload);
    // A payload too short for the record sets the last error, as there is no return value to carry
    // the failure, and listeners are not called.
    if (!decoded) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return;
    }
    const codec::State s = *decoded;
    Producer<IIFeature40A3FnInversion::Report>::produce(
        [s](IIFeature40A3FnInversion::Report* r) {
            r->onFLockChange(s.lead, s.first, s.second, s.trail);
        },
        "Feature40A3FnInversion::Report::onFLockChange");
}

} // namespace devio
