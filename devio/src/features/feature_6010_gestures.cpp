/*
 * Reads and writes gesture flags on the device. Both directions go through the gesture_flags
 * codec, and nothing is kept between calls.
 */
#include "devio/features/feature_6010_gestures.h"

#include <vector>

#include "devio/features/gesture_flags_codec.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
namespace codec = gesture_flags;
} // namespace

Feature6010Gestures::Feature6010Gestures(int featureId, Byte featureIndex,
                                         std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature6010Gestures::~Feature6010Gestures() = default;

bool Feature6010Gestures::GetGestureFlags(Flags& flags0, Flags& flags1, Flags& flags2,
                                          Flags& flags3) {
    // The answer is decoded as a block of eight flag bytes, of which the first four are handed out
    // in order. The references are written in the handler, so they are filled from a decoded
    // answer or not touched here.
    return get_decoded(codec::functionGetGestureFlags, codec::getParams(), Cached::No,
                       codec::decodeFlags<8>, [&](const codec::FlagBytes<8>& bytes) {
                           flags0 = bytes[0];
                           flags1 = bytes[1];
                           flags2 = bytes[2];
                           flags3 = bytes[3];
                       });
}

bool Feature6010Gestures::SetGestureFlags(Flags flags) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(codec::functionSetGestureFlags, {codec::packFlags(flags)}, payload,
                            Cached::No))
        return false;
    // The command can succeed with an answer that the codec finds incomplete; that counts as a
    // failure too.
    if (!codec::answerComplete(payload)) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    return true;
}

} // namespace devio
