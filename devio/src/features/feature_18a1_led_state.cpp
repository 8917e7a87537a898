/*
 * Reads and writes a device's LED state flags as uncached commands. Both readers differ only in
 * function number and share read_flags, while the setter encodes the same flags type and sends it.
 */
#include "devio/features/feature_18a1_led_state.h"

#include "devio/features/led_state_codec.h"
#include "devio/runtime/error_code.h"
#include "devio/runtime/last_error.h"

namespace devio {

namespace {
namespace codec = led_state;
} // namespace

Feature18A1LEDState::Feature18A1LEDState(int featureId, Byte featureIndex,
                                         std::shared_ptr<IDevice> device, ProtocolType protocol)
    : Feature(featureId, featureIndex, std::move(device), protocol) {}

Feature18A1LEDState::~Feature18A1LEDState() = default;

bool Feature18A1LEDState::GetLEDStateInfo(LEDStateFlags* flags) {
    return read_flags(codec::functionGetLEDStateInfo, flags);
}

bool Feature18A1LEDState::GetLEDState(LEDStateFlags* flags) {
    return read_flags(codec::functionGetLEDState, flags);
}

bool Feature18A1LEDState::SetLEDState(const LEDStateFlags& flags) {
    // The answer lands here and is not compared with the flags that were sent.
    std::vector<Byte> payload;
    return sendFeatureCommand(codec::functionSetLEDState, codec::encodeFlags(flags.flag), payload,
                              Cached::No);
}

bool Feature18A1LEDState::read_flags(Byte function, LEDStateFlags* flags) {
    return get_decoded(function, {}, Cached::No, codec::decodeFlags, [&](const codec::Flags& f) {
        // A null flags is allowed: the request is still made and decoded, and only the copy is
        // skipped.
        if (flags)
            flags->flag = f;
    });
}

} // namespace devio
