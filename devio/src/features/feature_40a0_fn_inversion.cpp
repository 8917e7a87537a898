/*
 * Reads and sets the global Fn inversion flag, with the fn_inversion_40a0 codec supplying the
 * function numbers, the decoder and the answer length.
 */
#include "devio/features/feature_40a0_fn_inversion.h"

#include "devio/core/byte_reader.h"
#include "devio/features/fn_inversion_codec.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
namespace codec = fn_inversion_40a0;
} // namespace

Feature40A0FnInversion::Feature40A0FnInversion(int featureId, Byte featureIndex,
                                               std::shared_ptr<IDevice> device,
                                               ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature40A0FnInversion::~Feature40A0FnInversion() = default;

bool Feature40A0FnInversion::GetGlobalFnInversion(bool& enabled) {
    return get_decoded(codec::functionGetGlobalFnInversion, {}, Cached::No, codec::decodeEnabled,
                       [&](bool on) { enabled = on; });
}

bool Feature40A0FnInversion::SetGlobalFnInversion(Byte enabled) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionSetGlobalFnInversion, {enabled}, payload, Cached::No))
        return false;
    // A successful send is not enough: the answer must also hold at least answerLength bytes, or
    // the call fails with CommandResponseTooShort. Its content is not compared with the value that
    // was asked for.
    if (!ByteReader(payload).has(0, codec::answerLength)) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    return true;
}

} // namespace devio
