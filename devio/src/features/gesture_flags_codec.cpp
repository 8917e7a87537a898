/*
 * Supplies the fixed one-byte request and tests whether an answer is long enough.
 */
#include "devio/features/gesture_flags_codec.h"

namespace devio::gesture_flags {

Bytes getParams() {
    return {0x00};
}

bool answerComplete(const Bytes& payload) {
    return payload.size() >= answerLength;
}

} // namespace devio::gesture_flags
