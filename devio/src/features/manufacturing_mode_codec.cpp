/*
 * Checks a function number against the highest one allowed and reports an empty answer as too
 * short.
 */
#include "devio/features/manufacturing_mode_codec.h"

namespace devio::manufacturing_mode {

bool functionFits(unsigned functionId) {
    return functionId <= highestFunction;
}

ErrorCode checkAnswer(const Bytes& payload) {
    return payload.empty() ? ErrorCode::CommandResponseTooShort : ErrorCode::Success;
}

} // namespace devio::manufacturing_mode
