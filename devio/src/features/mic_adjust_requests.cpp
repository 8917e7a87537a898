/*
 * Sends a feature command with Cached::No and hands the decoded numbers to the caller's pointers
 * in order. No output is written unless both the command and the decoding succeed.
 */
#include "devio/features/mic_adjust_requests.h"

#include "devio/core/feature.h"
#include "devio/features/headset_audio_codec.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio::mic_adjust {

bool request_values(Feature& feature, Byte function, const Bytes& params,
                    std::initializer_list<int*> outputs) {
    Bytes payload;
    if (!feature.sendFeatureCommand(function, params, payload, Cached::No))
        return false;
    const auto values = decodeValues(payload, outputs.size());
    if (!values) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    std::size_t i = 0;
    for (int* out : outputs) {
        // A null pointer skips its value, but i still advances, so later outputs keep their
        // positions.
        if (out)
            *out = (*values)[i];
        ++i;
    }
    return true;
}

} // namespace devio::mic_adjust
