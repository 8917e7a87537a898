/*
 * Decodes a two-byte capability answer and recognises the timeout event by its number.
 */
#include "devio/features/force_pairing_codec.h"

#include "devio/core/byte_reader.h"

namespace devio::force_pairing {

std::optional<Capabilities> decodeCapabilities(const Bytes& payload) {
    ByteReader in(payload);
    const Capabilities v{in.u8(0), in.u8(1)};
    // Both bytes are read first, so one check covers them and a short payload yields nullopt.
    if (!in.ok())
        return std::nullopt;
    return v;
}

bool isTimeoutEvent(int event) {
    return event == eventForcePairingTimeout;
}

} // namespace devio::force_pairing
